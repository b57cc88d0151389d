// The login with no window around it: once logIn returns, no 8-bit copy of the password is
// left in the process's memory, neither in a buffer still held nor in freed memory (malloc
// keeps what a freed block held) nor on the stack. Nothing else runs in between, so no later
// work can happen to overwrite a copy before the scan.
#include "commands/Login.h"
#include "link/InstrumentLink.h"
#include "support/MemoryScan.h"
#include "support/Sanitizers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/wait.h>

namespace {

struct MemoryCase
{
    const char* name;
    int repeat; // of the 8-character stem
    const char* answer;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class LoginMemory : public ::testing::TestWithParam<MemoryCase>
{
};

TEST_P(LoginMemory, NoCopyOfThePasswordIsLeftOnceTheLoginReturns)
{
#if OSTREL_TEST_ASAN || OSTREL_TEST_TSAN
    GTEST_SKIP() << "the sanitizers keep freed memory their own way";
#else
    const MemoryCase& c = GetParam();
    // Letters and digits only: the password goes out as it is, so the request holds it too.
    const QString password = QStringLiteral("Pw%1q")
                                 .arg(QCoreApplication::applicationPid() % 1000, 3, 10, QChar('0'))
                                 .repeated(c.repeat);
    pid_t child = -1;
    InstrumentLink link;
    link.setTarget("127.0.0.1", forkInstrument(c.answer, &child));
    ASSERT_NE(link.port(), 0);
    logIn(link, QStringLiteral("User"), password);
    const int copies = copiesInMemory({}, password);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instrument saw no request";
    EXPECT_EQ(copies, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(ShortAndLongPasswords, LoginMemory,
    ::testing::Values(MemoryCase { "ShortRefused", 1, "HTTP/1.0 200 OK\r\n\r\nno_authentication" },
        MemoryCase { "ShortAccepted", 1, "HTTP/1.0 200 OK\r\n\r\nLogin OK" },
        MemoryCase { "LongRefused", 40, "HTTP/1.0 200 OK\r\n\r\nno_authentication" },
        MemoryCase { "LongAccepted", 40, "HTTP/1.0 200 OK\r\n\r\nLogin OK" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
