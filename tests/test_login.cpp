// The login window against a fake instrument, with the real keyring where one answers.
#include "app/GlobalVar.h"
#include "app/Globals.h"
#include "app/IniFile.h"
#include "app/OstrelMain.h"
#include "link/Auth.h"
#include "link/CredentialStore.h"
#include "support/AppFixture.h"
#include "support/ModalAnswer.h"
#include "support/ThrowawayKeyring.h"
#include "views/AutoRefresh.h"

#include "ui_Auth.h"
#include "ui_AutoRefresh.h"

#include <QLabel>
#include <QTest>

namespace {

// A password no other test uses, so a shared keyring cannot mislead a test.
QString uniquePassword(const char* tag)
{
    return QStringLiteral("pw-%1-%2")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid());
}

} // namespace

class LoginTest : public AppTest
{
protected:
    // The keyring is shared with other test programs running side by side: hold it. Outside
    // the keyring harness the password lives in memory only, which the tests handle too.
    void SetUp() override
    {
        if (!ThrowawayKeyring::home().isEmpty())
            keyring.emplace();
        AppTest::SetUp();
    }
    std::optional<ThrowawayKeyring> keyring;

    void login(const QString& user, const QString& password, const QString& address = "127.0.0.1")
    {
        AuthForm->ui->UserEdit->setText(user);
        AuthForm->ui->PwdEdit->setText(password);
        AuthForm->ui->IPEdit->setText(address);
        QTest::mouseClick(AuthForm->ui->ConnectButton, Qt::LeftButton);
    }
};

TEST_F(LoginTest, TargetPercentEncodesUserAndPassword)
{
    struct Case
    {
        QString user, password;
        QByteArray target;
    };
    const Case cases[] = {
        { "", "", "/cgi-bin/login.cgi?username=&password=" },
        { "a b&c", "p&w d", "/cgi-bin/login.cgi?username=a%20b%26c&password=p%26w%20d" },
        { "User", "Abc123xyz", "/cgi-bin/login.cgi?username=User&password=Abc123xyz" },
        { "x-._~", "=?/%+", "/cgi-bin/login.cgi?username=x-._~&password=%3D%3F%2F%25%2B" },
    };
    startProgram();
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("no_authentication") } });
    int n = 0;
    for (const Case& c : cases) {
        ModalAnswer answer;
        login(c.user, c.password);
        ASSERT_TRUE(fake.waitForRequests(++n));
        EXPECT_EQ(fake.targets().last(), c.target);
    }
}

TEST_F(LoginTest, UnreachableInstrumentIsToldApartAndLeavesAutoRefreshAlone)
{
    startProgram();
    AutoRefreshForm->ui->ScreenTimeEdit->setText("100000");
    AutoRefreshForm->ui->RadioButton1->setChecked(true);
    MainForm->ClientSocket.Port = unusedLoopbackPort();
    ModalAnswer answer;
    login("User", uniquePassword("unreachable"), "127.0.0.3");
    EXPECT_EQ(answer.texts(), QStringList { "No Server found at this IP Adresse!" });
    ASSERT_EQ(answer.meetings().size(), 1u);
    EXPECT_FALSE(answer.meetings()[0].waitCursor) << "no hourglass over the box";
    EXPECT_FALSE(answer.meetings()[0].busy);
    EXPECT_TRUE(AutoRefreshForm->ui->RadioButton1->isChecked());
    EXPECT_TRUE(MainForm->RefreshTimer->enabled());
    EXPECT_EQ(AuthForm->ui->ConnectButton->text(), "Connect");
    EXPECT_EQ(MainForm->ClientSocket.Address, QByteArray("127.0.0.3"))
        << "the link keeps the new address";
    EXPECT_TRUE(AuthForm->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LoginTest, RefusedLoginStoresNothing)
{
    startProgram();
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("<p>no_authentication</p>") } });
    const QString password = uniquePassword("refused");
    ModalAnswer answer;
    login("Someone", password);
    EXPECT_EQ(answer.texts(), QStringList { "Login failed!\r\nUser or password might be wrong." });
    ASSERT_EQ(answer.meetings().size(), 1u);
    EXPECT_FALSE(answer.meetings()[0].waitCursor) << "no hourglass over the box";
    EXPECT_FALSE(answer.meetings()[0].busy);
    EXPECT_EQ(AuthForm->ui->ConnectButton->text(), "Connect");
    EXPECT_FALSE(iniText().contains("Someone"));
    EXPECT_NE(CredentialStore::lookup().value_or(QString()), password);
    EXPECT_TRUE(AuthForm->isVisible());
}

TEST_F(LoginTest, SuccessfulLoginStoresTheValuesAndStartsAutoRefresh)
{
    startProgram();
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    const QString password = uniquePassword("success");
    AuthForm->ui->AutoLoginCheckBox->setChecked(true);
    login("Alice", password);
    EXPECT_TRUE(MainForm->RefreshTimer->enabled());
    EXPECT_EQ(AuthForm->ui->ConnectButton->text(), "Stop");
    EXPECT_EQ(MainForm->windowTitle(), "Ostrel remote control for Alice@127.0.0.1");
    EXPECT_FALSE(AuthForm->isVisible());
    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadString("Ostrel", "User", ""), "Alice");
    EXPECT_EQ(ini.ReadString("Ostrel", "IP", ""), "127.0.0.1");
    EXPECT_TRUE(ini.ReadBool("GUI", "AutoLogin", false));
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
    EXPECT_EQ(CredentialStore::lookup().value_or(QString()), password);

    // "Stop" sends nothing and only resets the captions.
    const int before = fake.connectionCount();
    AuthForm->show();
    QTest::mouseClick(AuthForm->ui->ConnectButton, Qt::LeftButton);
    EXPECT_EQ(AuthForm->ui->ConnectButton->text(), "Connect");
    EXPECT_EQ(MainForm->windowTitle(), "Ostrel Remote");
    EXPECT_TRUE(MainForm->RefreshTimer->enabled());
    EXPECT_EQ(fake.connectionCount(), before);
    AuthForm->hide();
}

TEST_F(LoginTest, EmptyAnswerCountsAsSuccess)
{
    fake.setDefaultAnswer({ FakeInstrument::close() });
    startProgram();
    login("User", uniquePassword("empty"));
    EXPECT_EQ(AuthForm->ui->ConnectButton->text(), "Stop");
}

TEST_F(LoginTest, LegacyPasswordMovesFromTheSettingsFileToTheKeyring)
{
    const QString password = uniquePassword("legacy");
    ASSERT_FALSE(CredentialStore::lookup()) << "each test starts with an empty keyring";
    writeIni("[Ostrel]\r\nUser=Bob\r\nPassword=" + password.toUtf8() + "\r\n");
    startProgram();
    EXPECT_EQ(AuthForm->ui->PwdEdit->text(), password);
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    QTest::mouseClick(AuthForm->ui->ConnectButton, Qt::LeftButton);
    ASSERT_EQ(AuthForm->ui->ConnectButton->text(), "Stop");
    EXPECT_FALSE(iniText().contains("Password"));
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
    EXPECT_EQ(CredentialStore::lookup().value_or(QString()), password);
    endProgram();
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
}

TEST_F(LoginTest, WindowIsPlacedNextToTheMainWindow)
{
    EXPECT_EQ(TAuthForm::placeNextTo(100, 20, 700, 410), QPoint(165, 155));
    EXPECT_EQ(TAuthForm::placeNextTo(0, 0, 1, 1), QPoint(-285, -70));
}

TEST_F(LoginTest, EscapeLeavesTheLoginWindowOpen)
{
    startProgram();
    ASSERT_TRUE(AuthForm->isVisible());
    for (QWidget* target :
        { static_cast<QWidget*>(AuthForm), static_cast<QWidget*>(AuthForm->ui->UserEdit),
            static_cast<QWidget*>(AuthForm->ui->ConnectButton) }) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(AuthForm->isVisible()) << target->objectName().toStdString();
    }
    EXPECT_EQ(fake.connectionCount(), 0);
    AuthForm->hide();
}
