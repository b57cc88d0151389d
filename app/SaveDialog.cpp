/*
 * Asks where to save and leaves the chosen path in FileName. Execute takes the name from the
 * answer callback when one is set, else from a Qt dialog whose filter qtFilter converts from the
 * form separated by bars. Both ways end in withDefaultExt. On cancel Execute returns false and
 * FileName keeps its old value.
 */
#include "app/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

QString TSaveDialog::qtFilter(const QString& filter)
{
    // A description that names its patterns in brackets ("Data (*.dat)") gives them first.
    static const QRegularExpression namedPatterns(QStringLiteral("^(.*?)\\s*\\(([^()]*)\\)\\s*$"));
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts pair up as description and patterns; the i + 1 bound drops a last part without a
    // partner. "Data|*.dat" becomes "Data (*.dat *.DAT)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList given;
        if (const QRegularExpressionMatch named = namedPatterns.match(description);
            named.hasMatch()) {
            description = named.captured(1);
            given = named.captured(2).split(separators, Qt::SkipEmptyParts);
        }
        given += parts[i + 1].split(separators, Qt::SkipEmptyParts);
        // Each pattern once, in both cases: a native dialog matches them case-sensitively.
        QStringList patterns;
        for (const QString& pattern : std::as_const(given))
            for (const QString& variant : { pattern, pattern.toLower(), pattern.toUpper() })
                if (!patterns.contains(variant))
                    patterns << variant;
        entries << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

QString TSaveDialog::withDefaultExt(const QString& fileName, const QString& defaultExt)
{
    // suffix() is what follows the last dot, so "scan.1" counts as having an extension and stays
    // as it is, while "scan" with "dat" becomes "scan.dat".
    if (fileName.isEmpty() || defaultExt.isEmpty() || !QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    return fileName + QLatin1Char('.') + defaultExt;
}

bool TSaveDialog::Execute(QWidget* parent)
{
    if (answer) {
        const std::optional<QString> chosen = answer(*this);
        if (!chosen)
            return false;
        FileName = withDefaultExt(*chosen, DefaultExt);
        return true;
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtFilter(Filter));
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    // FileName is input as well as result: a name still held from an earlier accepted call is
    // offered again.
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = withDefaultExt(dialog.selectedFiles().constFirst(), DefaultExt);
    return true;
}
