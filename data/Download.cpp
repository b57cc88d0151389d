// The File menu's data downloads, and the two commands that open the data windows.
#include "app/Globals.h"
#include "app/OstrelMain.h"
#include "core/Clock.h"
#include "core/GlobalVar.h"
#include "core/SaveFile.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "gui/MessageBox.h"
#include "link/HttpText.h"
#include "views/AutoRefresh.h"

namespace {

const QString SpectraMissing
    = QStringLiteral("No spectra found on the Server!\r          Save aborded.");
const QString OscMissing = QStringLiteral("No Data found on the Server!\r          Save aborded.");

} // namespace

void TMainForm::downloadDataFile(const QByteArray& target, const QString& missingMessage)
{
    HandleConnection(target);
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
    SaveDialog1.Filter = QStringLiteral("Data (*.dat)|*.dat");
    SaveDialog1.DefaultExt = QStringLiteral("dat");
    if (!SaveDialog1.Execute(this))
        return;
    saveWholeFile(SaveDialog1.FileName, parts.body, QStringLiteral("the data file"));
}

void TMainForm::Specrtaasdat1Click()
{
    downloadDataFile(QByteArrayLiteral("/data/spectra.dat"), SpectraMissing);
}

void TMainForm::Oszasdat1Click()
{
    switch (AskYesNoCancel(QStringLiteral("Save data before retrieve?"))) {
    case QMessageBox::Yes:
        HandleConnection(QByteArrayLiteral("/cgi-bin/remote.cgi?646_1_3"));
        Clock::current().sleep(1000);
        break;
    case QMessageBox::No:
        break;
    default:
        return;
    }
    downloadDataFile(QByteArrayLiteral("/data/osc.dat"), OscMissing);
}

void TMainForm::LogData1Click()
{
    setEnabled(false);
    AutoRefreshForm->SelectOff();
    LogForm->show();
    LogForm->raise();
}

void TMainForm::TestSpeedClick()
{
    SpeedTestForms.push_back(std::make_unique<TSpeedTestForm>());
    TSpeedTestForm* form = SpeedTestForms.back().get();
    connect(this, &TMainForm::autoRefreshSwitchedOffByLinkFailure, form,
        [form] { form->LinkFailureSwitchedOff = true; });
    SpeedTestForm = form;
}
