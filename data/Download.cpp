// The File menu's data downloads.
#include "data/Download.h"

#include "core/Clock.h"
#include "core/GlobalVar.h"
#include "core/SaveFile.h"
#include "gui/MessageBox.h"
#include "gui/SaveDialog.h"
#include "link/HttpText.h"
#include "link/InstrumentLink.h"

namespace {

const QString SpectraMissing
    = QStringLiteral("No spectra found on the Server!\r          Save aborded.");
const QString OscMissing = QStringLiteral("No Data found on the Server!\r          Save aborded.");

} // namespace

void downloadDataFile(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent,
    const QByteArray& target, const QString& missingMessage)
{
    link.HandleConnection(target);
    const ResponseParts parts = splitResponse(TGlobalVar::Response);
    // The refusal page is no data: saving it would report a failure as success.
    if (TGlobalVar::Response.contains(Marker::NoAuthentication)) {
        ShowMessage(QStringLiteral("Not logged in!"));
        return;
    }
    // A response without a header end (an instrument that closed at once) holds no file.
    if (!parts.hasHeaderEnd || parts.body.contains(Marker::NotFound)) {
        InformationBox(missingMessage);
        return;
    }
    dialog.Filter = QStringLiteral("Data (*.dat)|*.dat");
    dialog.DefaultExt = QStringLiteral("dat");
    if (!dialog.Execute(dialogParent))
        return;
    saveWholeFile(dialog.FileName, parts.body, QStringLiteral("the data file"));
}

void downloadSpectra(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent)
{
    downloadDataFile(
        link, dialog, dialogParent, QByteArrayLiteral("/data/spectra.dat"), SpectraMissing);
}

void downloadOscilloscopeData(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent)
{
    switch (AskYesNoCancel(QStringLiteral("Save data before retrieve?"))) {
    case QMessageBox::Yes:
        link.HandleConnection(QByteArrayLiteral("/cgi-bin/remote.cgi?646_1_3"));
        Clock::current().sleep(1000);
        break;
    case QMessageBox::No:
        break;
    default:
        return;
    }
    downloadDataFile(link, dialog, dialogParent, QByteArrayLiteral("/data/osc.dat"), OscMissing);
}
