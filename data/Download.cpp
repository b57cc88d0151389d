// The File menu's data downloads.
#include "data/Download.h"

#include "commands/Commands.h"
#include "core/SaveFile.h"
#include "gui/MessageBox.h"
#include "gui/SaveDialog.h"
#include "link/LinkFailure.h"

namespace {

const QString SpectraMissing
    = QStringLiteral("No spectra found on the Server!\r          Save aborded.");
const QString OscMissing = QStringLiteral("No Data found on the Server!\r          Save aborded.");

} // namespace

void downloadDataFile(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent,
    const QByteArray& target, const QString& missingMessage)
{
    // Fetched before the dialog opens, so the user is asked for a file name only when there is
    // something to save.
    const DataFileAnswer answer = fetchDataFile(link, target);
    switch (answer.kind) {
    case DataFileAnswer::Kind::NotLoggedIn:
        ShowMessage(LinkText::notLoggedIn());
        return;
    case DataFileAnswer::Kind::Missing:
        InformationBox(missingMessage);
        return;
    case DataFileAnswer::Kind::File:
        break;
    }
    // The dialog is the caller's object, so the filter and extension stay set on it after the
    // return.
    dialog.Filter = QStringLiteral("Data (*.dat)|*.dat");
    dialog.DefaultExt = QStringLiteral("dat");
    if (!dialog.Execute(dialogParent))
        return;
    // A failed save throws FileError, which passes through to the caller.
    saveWholeFile(dialog.FileName, answer.bytes, QStringLiteral("the data file"));
}

void downloadSpectra(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent)
{
    downloadDataFile(link, dialog, dialogParent, DataFile::Spectra, SpectraMissing);
}

void downloadOscilloscopeData(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent)
{
    switch (AskYesNoCancel(QStringLiteral("Save data before retrieve?"))) {
    case QMessageBox::Yes:
        // This has to come before the download below, because the question offers to save the data
        // before it is retrieved.
        storeOscilloscopeData(link);
        break;
    case QMessageBox::No:
        break;
    // Any answer other than Yes or No leaves here, with nothing stored or fetched.
    default:
        return;
    }
    downloadDataFile(link, dialog, dialogParent, DataFile::Oscilloscope, OscMissing);
}
