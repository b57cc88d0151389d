#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;
class TSaveDialog;

// Answers the save dialogs in place of their windows while `answer` is set: a program driven
// by a test holds one and sets it (the file name, nullopt for Cancel; it may choose a file
// type by setting FilterIndex). Unset, the window opens.
struct SaveDialogAnswerer
{
    std::function<std::optional<QString>(TSaveDialog&)> answer;
};

// The main window's save-file dialog: asks before replacing a file, no read-only box,
// resizable. The file name chosen last is offered again next time, whoever used it.
class TSaveDialog
{
public:
    // `answerer` is not owned and outlives the dialog; nullptr: the window always opens.
    explicit TSaveDialog(const SaveDialogAnswerer* answerer)
        : m_answerer(answerer)
    { }

    // A filter in "Description|*.ext" form, as the callers give it.
    QString Filter;
    // Appended (with a dot) to a name typed without an extension while the first file type
    // is chosen; another type brings its own extension ("*.csv" -> "csv").
    QString DefaultExt;
    // The chosen file type, 1 for the first in Filter: preselected, then what the user chose.
    int FilterIndex = 1;
    // The chosen file name; the starting name of the next use.
    QString FileName;

    // Opens the dialog; false when the user cancels.
    bool Execute(QWidget* parent);

    // "Picture (*.jpg)|*.JPG" -> "Picture (*.jpg *.JPG)": the patterns of the description and
    // of the pattern part, each shown once, in lower and upper case. A name without a suffix
    // gets DefaultExt.
    static QString qtFilter(const QString& filter);
    static QString withDefaultExt(const QString& fileName, const QString& defaultExt);
    // The extension a name without one gets under the file type `filterIndex`.
    QString extensionFor(int filterIndex) const;

private:
    const SaveDialogAnswerer* m_answerer;
};
