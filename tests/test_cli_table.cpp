// ostrel's command table against what a user reads and what the shell offers: the help pages
// and the bash completion name exactly the options each command takes, and the program
// answers a refused argument in its own words before it asks anything.
#include "cli/CommandTable.h"
#include "cli/Help.h"
#include "commands/KeyCodes.h"
#include "core/TimeStamp.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/NoKeyring.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

std::string str(std::string_view text) { return std::string(text); }

// optionNames takes the table's one string of names apart; the set drops their order, so it can be
// compared with names read off a page or offered by the shell.
Names namesOf(const CommandOption& option)
{
    Names names;
    for (std::string_view name : optionNames(option.names))
        names.insert(str(name));
    return names;
}

bool isArgument(const CommandOption& option) { return option.names[0] != '-'; }

// Every name of every option (not the arguments).
Names optionNamesOf(std::span<const CommandOption> options)
{
    Names names;
    for (const CommandOption& option : options)
        if (!isArgument(option))
            names.merge(namesOf(option));
    return names;
}

// Gives the first entry that is an argument, or null for a command without one, so callers have to
// check. The pointer leads into the command's own options.
const CommandOption* argumentOf(const Command& command)
{
    for (const CommandOption& option : command.options)
        if (isArgument(option))
            return &option;
    return nullptr;
}

Names commandNames()
{
    Names names;
    for (const Command& command : commandTable())
        names.insert(command.name);
    return names;
}

// The options a help text explains: the names that begin its option lines
// ("  -n, --count N   stop after ...").
Names explainedOptions(const QString& help)
{
    // A name counts after exactly two spaces, so a more deeply indented continuation line fails at
    // its third character. The multiline option lets ^ and $ match at each line, not just at the
    // ends of the page.
    static const QRegularExpression line(QStringLiteral(R"(^  (-[-a-z]+)(?:, (-[-a-z]+))?(?: |$))"),
        QRegularExpression::MultilineOption);
    Names names;
    // Group 0 is the whole match, so the names start at 1. On a line with a single name the last
    // captured index is 1, and the second group is not asked for.
    for (const QRegularExpressionMatch& match : line.globalMatch(help))
        for (int i = 1; i <= match.lastCapturedIndex(); ++i)
            if (match.hasCaptured(i))
                names.insert(match.captured(i).toStdString());
    return names;
}

// A page's usage: its first line and the lines indented under it.
QString usageOf(const QString& page)
{
    QStringList lines = page.split(u'\n');
    // Starting at 1 keeps the first line whatever it holds. An empty line does not start with a
    // space and so ends the usage: with one indented line before it, end is 2.
    qsizetype end = 1;
    while (end < lines.size() && lines[end].startsWith(u' '))
        ++end;
    return lines.mid(0, end).join(u'\n');
}

// The options a text names anywhere ("[--watch SECONDS [--count N]").
Names namedOptions(const QString& text)
{
    // A name has to follow the start of the text, white space, an opening bracket or a bar, so a
    // dash inside a word starts none. A letter must come after the one or two dashes, which leaves
    // out a lone "-".
    static const QRegularExpression option(QStringLiteral(R"((?:^|[\s\[|])(-{1,2}[a-z][-a-z]*))"));
    Names names;
    for (const QRegularExpressionMatch& match : option.globalMatch(text))
        names.insert(match.captured(1).toStdString());
    return names;
}

// Each option explained by one of its names at least, and no name explained that is none of
// the options'.
void expectExplainsExactly(
    const Names& explained, std::span<const CommandOption> options, const std::string& page)
{
    // Checked both ways: from the page to the table finds a name left over on the page, from the
    // table to the page finds an option not explained. EXPECT lets one run report them all.
    const Names known = optionNamesOf(options);
    for (const std::string& name : explained)
        EXPECT_TRUE(known.contains(name)) << page << " explains " << name << ", which it lacks";
    for (const CommandOption& option : options) {
        if (isArgument(option))
            continue;
        const Names names = namesOf(option);
        EXPECT_TRUE(
            std::ranges::any_of(names, [&](const auto& n) { return explained.contains(n); }))
            << page << " does not explain " << option.names;
    }
}

// ------------------------------------------------------------------ the help

TEST(OstrelHelp, EachCommandsPageExplainsExactlyTheOptionsItTakes)
{
    for (const Command& command : commandTable()) {
        if (str(command.name) == "help")
            continue;
        const QString page = commandHelp(QLatin1String(command.name));
        ASSERT_FALSE(page.isEmpty()) << command.name << " has no help page";
        EXPECT_TRUE(page.startsWith(
            QStringLiteral("Usage: ostrel [OPTIONS] %1").arg(QLatin1String(command.name))))
            << command.name;
        expectExplainsExactly(explainedOptions(page), command.options, command.name);

        // Its usage shows every option and argument, and no option it lacks.
        const QString usage = usageOf(page);
        const Names shown = namedOptions(usage);
        const Names known = optionNamesOf(command.options);
        for (const std::string& name : shown)
            EXPECT_TRUE(known.contains(name)) << command.name << "'s usage shows " << name;
        for (const CommandOption& option : command.options) {
            if (isArgument(option)) {
                QStringList choices;
                for (std::string_view choice : option.choices)
                    choices << QString::fromUtf8(choice.data(), qsizetype(choice.size()));
                // An argument may appear by its name or as its choices joined with bars: spectra
                // and osc would be looked for as "spectra|osc". An empty list is ruled out first,
                // because any string contains the empty one and the check would pass for nothing.
                EXPECT_TRUE(usage.contains(QLatin1String(option.names))
                    || (!choices.isEmpty() && usage.contains(choices.join(u'|'))))
                    << command.name << "'s usage lacks " << option.names;
            } else {
                const Names names = namesOf(option);
                EXPECT_TRUE(
                    std::ranges::any_of(names, [&](const auto& n) { return shown.contains(n); }))
                    << command.name << "'s usage lacks " << option.names;
            }
        }
    }
}

TEST(OstrelHelp, TheProgramsPageExplainsItsOptionsAndListsEveryCommand)
{
    const QString help = QString::fromUtf8(programHelp());
    expectExplainsExactly(explainedOptions(help), programOptions(), "ostrel --help");

    // "Commands:", then one line per command (with its argument), up to a blank line.
    const qsizetype start = help.indexOf(QStringLiteral("\nCommands:\n"));
    ASSERT_GE(start, 0);
    const qsizetype end = help.indexOf(QStringLiteral("\n\n"), start + 1);
    std::vector<std::string> listed;
    std::map<std::string, QString> lines;
    // The cut starts at the newline before the heading, so the split gives "", "Commands:" and
    // then the command lines; mid(2) drops the first two. Lines indented by three or more spaces
    // are not counted as commands.
    for (const QString& line : help.mid(start, end - start).split(u'\n').mid(2))
        if (!line.startsWith(QLatin1String("   "))) {
            listed.push_back(line.trimmed().section(u' ', 0, 0).toStdString());
            lines[listed.back()] = line;
        }
    std::vector<std::string> table;
    for (const Command& command : commandTable()) {
        table.push_back(command.name);
        if (const CommandOption* argument = argumentOf(command)) {
            // For a command the help does not list, operator[] makes an empty line, so this check
            // fails without a crash and the comparison at the end shows which name is missing.
            EXPECT_TRUE(lines[command.name].contains(QLatin1String(argument->names)))
                << command.name << " is listed without its " << argument->names;
        }
    }
    EXPECT_EQ(listed, table);
}

TEST(OstrelHelp, ExamplesUseOnlyOptionsTheirCommandTakes)
{
    const QString help = QString::fromUtf8(programHelp());
    const Names program = optionNamesOf(programOptions());
    int examples = 0;
    for (const QString& line : help.split(u'\n')) {
        if (!line.startsWith(QLatin1String("  $ ostrel ")))
            continue;
        ++examples;
        // The prefix "  $ ostrel " is 11 characters long, so mid(11) leaves the words typed after
        // the program's name.
        const QStringList words = line.mid(11).split(u' ', Qt::SkipEmptyParts);
        // The first word that commandNamed knows is taken as the command, which passes over
        // program options and their values in front of it. A value spelled like a command would be
        // mistaken for it.
        const Command* command = nullptr;
        for (const QString& word : words)
            if (!command)
                command = commandNamed(word.toStdString());
        ASSERT_NE(command, nullptr) << line.toStdString();
        const Names own = optionNamesOf(command->options);
        for (const QString& word : words) {
            // A word is looked up whole, so an example has to write an option apart from its
            // value: "--count=2" would be searched for just as it stands.
            if (word.startsWith(u'-')) {
                EXPECT_TRUE(
                    program.contains(word.toStdString()) || own.contains(word.toStdString()))
                    << line.toStdString();
            }
        }
    }
    // Without this the test would pass when no line of the help matched the prefix.
    EXPECT_GT(examples, 0);
}

// ------------------------------------------------------------------ the bash completion

// What the completion offers for each line typed so far (its last word being completed), in
// one bash that sources it as bash-completion does, in `folder`.
std::vector<Names> completions(const std::vector<QStringList>& typed, const QString& folder)
{
    // Single quotes keep the shell from expanding a word. A quote inside one closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    const auto quoted
        = [](QString word) { return u'\'' + word.replace(u'\'', QLatin1String("'\\''")) + u'\''; };
    // $1 is the completion's path, given to bash after the "--". If it cannot be sourced, bash
    // ends with status 1 and the exit code check below reports it.
    QByteArray script = "source \"$1\" || exit 1\n";
    for (const QStringList& words : typed) {
        QStringList line;
        for (const QString& word : words)
            line << quoted(word);
        // COMP_CWORD is the index of the last word: for ostrel, log and an empty word it is 2. An
        // empty COMPREPLY still prints an empty line, so the answers match the typed lines by
        // position. COMPREPLY is cleared each time, or candidates could carry over from the line
        // before.
        script += QStringLiteral("COMP_WORDS=(%1); COMP_CWORD=%2; COMPREPLY=(); _ostrel; "
                                 "printf '%s\\n' \"${COMPREPLY[*]}\"\n")
                      .arg(line.join(u' '))
                      .arg(words.size() - 1)
                      .toUtf8();
    }
    QProcess bash;
    bash.setProgram(QStringLiteral("bash"));
    // The start files are left out so that a user's own settings cannot change the result; -s
    // makes bash read the script from standard input while the path still arrives as an argument.
    bash.setArguments({ QStringLiteral("--norc"), QStringLiteral("--noprofile"),
        QStringLiteral("-s"), QStringLiteral("--"), QStringLiteral(OSTREL_COMPLETION) });
    bash.setWorkingDirectory(folder);
    endWithTest(bash);
    bash.start();
    EXPECT_TRUE(bash.waitForStarted(10000));
    bash.write(script);
    // Gives bash the end of its input; without it bash would go on waiting for commands and not
    // exit.
    bash.closeWriteChannel();
    const ProgramOutcome outcome = finishProgram(bash);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.constData();
    std::vector<Names> offered;
    // The output ends with a newline, so the split gives an empty part too many, three for two
    // typed lines, and the size check drops it. Splitting at spaces also removes a space that a
    // candidate carries at its end.
    for (const QByteArray& line : outcome.out.split('\n'))
        if (offered.size() < typed.size()) {
            Names words;
            for (const QByteArray& word : line.split(' '))
                if (!word.isEmpty())
                    words.insert(word.toStdString());
            offered.push_back(words);
        }
    EXPECT_EQ(offered.size(), typed.size());
    // Lets the caller index the result by typed line even when bash gave fewer answers; the count
    // was already reported above.
    offered.resize(typed.size());
    return offered;
}

// A test calls offer for each line it wants tried and then expectOffered, which runs them. offer
// merely records, keeping lines[i] and wanted[i] in step, so without the last call nothing is
// compared.
class OstrelCompletion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("run.tsv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Takes what is typed after the program's name. The last word is the one being completed: ""
    // stands for a Tab after a space, "-" for a Tab right after a dash.
    void offer(QStringList typed, Names expected)
    {
        typed.prepend(QStringLiteral("ostrel"));
        lines.push_back(std::move(typed));
        wanted.push_back(std::move(expected));
    }

    // What a value completes to: its choices, the folder's file, or nothing.
    Names valueOf(const CommandOption& option) const
    {
        switch (option.completes) {
        case Completes::Files:
            return { "run.tsv" };
        case Completes::Choices: {
            Names names;
            for (std::string_view choice : option.choices)
                names.insert(str(choice));
            return names;
        }
        case Completes::Nothing:
            break;
        }
        return {};
    }

    Names argumentOf(const Command& command) const
    {
        // The leading :: reaches the free function; an unqualified call would find this member of
        // the same name and not compile.
        const CommandOption* argument = ::argumentOf(command);
        return argument ? valueOf(*argument) : Names();
    }

    // Completes every line offered so far, in one bash, and compares.
    void expectOffered()
    {
        const std::vector<Names> got = completions(lines, folder.path());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(got[i], wanted[i]) << lines[i].join(u' ').toStdString() << "<Tab>";
    }

    QTemporaryDir folder;
    std::vector<QStringList> lines;
    std::vector<Names> wanted;
};

TEST_F(OstrelCompletion, OffersExactlyEachCommandsOptionsAndTheProgramsAfterADash)
{
    const Names program = optionNamesOf(programOptions());
    offer({ "-" }, program);
    for (const Command& command : commandTable()) {
        Names names = optionNamesOf(command.options);
        names.insert(program.begin(), program.end());
        offer({ command.name, "-" }, names);
    }
    expectOffered();
}

TEST_F(OstrelCompletion, OffersEveryCommandFirstAndAfterTheProgramsOptions)
{
    offer({ "" }, commandNames());
    for (const CommandOption& option : programOptions())
        for (const std::string& name : namesOf(option)) {
            // An option with a value uses up the next word. "value" is a command's name too, so a
            // completion that failed to skip it would take it for the command and not offer the
            // commands here.
            if (option.takes == Takes::Value)
                offer({ QString::fromStdString(name), "value", "" }, commandNames());
            else
                offer({ QString::fromStdString(name), "" }, commandNames());
        }
    expectOffered();
}

TEST_F(OstrelCompletion, CompletesEachValueAndArgumentAsTheCommandTakesIt)
{
    for (const CommandOption& option : programOptions())
        if (option.takes == Takes::Value)
            for (const std::string& name : namesOf(option))
                offer({ QString::fromStdString(name), "" }, valueOf(option));
    for (const Command& command : commandTable()) {
        offer({ command.name, "" }, argumentOf(command));
        // After an option's name: its value, or after a flag the command's argument again.
        std::vector<CommandOption> options(programOptions().begin(), programOptions().end());
        options.insert(options.end(), command.options.begin(), command.options.end());
        for (const CommandOption& option : options) {
            if (isArgument(option))
                continue;
            for (const std::string& name : namesOf(option))
                offer({ command.name, QString::fromStdString(name), "" },
                    option.takes == Takes::Value ? valueOf(option) : argumentOf(command));
        }
    }
    expectOffered();
}

// ------------------------------------------------------------------ the table's choices

TEST(OstrelCommandTable, EveryChoiceTheCompletionOffersIsOneTheCommandTakes)
{
    const CommandOption* key = argumentOf(*commandNamed("key"));
    ASSERT_NE(key, nullptr);
    // The count catches a key that was added to namedKeys but not to the table's choices; the loop
    // catches a choice that keyCodeFor does not take.
    EXPECT_EQ(key->choices.size(), namedKeys().size());
    for (std::string_view name : key->choices)
        EXPECT_TRUE(keyCodeFor(name)) << name;
    for (const Command& command : commandTable()) {
        for (const CommandOption& option : command.options) {
            if (str(option.names) != "--time")
                continue;
            for (std::string_view name : option.choices)
                EXPECT_TRUE(timeStyleNamed(QString::fromUtf8(name.data(), qsizetype(name.size()))))
                    << name;
        }
    }
}

// ------------------------------------------------------------------ refused arguments

struct Refusal
{
    QStringList arguments;
    // Without the "ostrel: " in front and the newline at the end, which the comparison adds.
    const char* message;
};

// Each check in ostrel's words, with status 1, before a settings file is read or anything
// is sent.
TEST(OstrelCommandTable, RefusesEachArgumentInItsOwnWordsBeforeAskingAnything)
{
    // Where several things are missing, a row also fixes which is told first: "channels --gaps
    // none" has neither --watch nor --retry and must name --watch; with "--watch 1" added it must
    // name --retry. Some values lie just past a limit, such as 86401 where 86400 is still taken.
    // In the port row "-p 0" comes after the -p that the test gives, and the later one has to
    // count.
    const Refusal refusals[] = {
        { {}, "No command given (see \"ostrel --help\")." },
        { { "chanels" },
            "Unknown command \"chanels\"; did you mean channels? (see \"ostrel --help\")." },
        { { "help", "frobnicate" }, "Unknown command \"frobnicate\" (see \"ostrel --help\")." },
        { { "--password=secret", "login" },
            "The password is never taken on the command line (others can read it there): use "
            "--password-stdin." },
        { { "-p", "0", "channels" }, "--port takes a port from 1 to 65535, not \"0\"." },
        { { "login", "extra" },
            "login: unexpected argument \"extra\" (see \"ostrel login --help\")." },
        { { "log", "--frob" }, "log: unknown option \"--frob\" (see \"ostrel log --help\")." },
        { { "log", "-n" }, "--count needs a value." },
        { { "screenshot" }, "screenshot needs a FILE, or \"-\" for standard output." },
        { { "channels", "--watch", "abc" },
            "--watch takes seconds from 0 to 86400 (such as 0.5), not \"abc\"." },
        { { "channels", "--count", "2" }, "channels: --count goes with --watch." },
        { { "channels", "--watch", "1", "--count", "0" },
            "--count takes a whole number from 1 to 1000000000, not \"0\"." },
        { { "channels", "--watch", "1", "--time", "gmt" },
            "channels: --time is elapsed, iso, unix or local, not \"gmt\"." },
        { { "channels", "--format", "xml" },
            "channels: --format is text, tsv, csv or json, not \"xml\"." },
        { { "key", "lia", "frob" }, "key: unknown key \"frob\" (see \"ostrel key --help\")." },
        { { "key", "lia", "sof1" },
            "key: unknown key \"sof1\"; did you mean soft1? (see \"ostrel key --help\")." },
        { { "key", "Knob" },
            "key: unknown key \"Knob\"; did you mean knob+? (see \"ostrel key --help\")." },
        { { "key" }, "key needs at least one KEY (see \"ostrel key --help\")." },
        { { "value" }, "value needs a NUMBER." },
        { { "download" }, "download needs spectra or osc." },
        { { "download", "spectra", "--store" },
            "download: --store is for the oscilloscope data (osc) only." },
        { { "log", "--interval", "86401" },
            "--interval takes seconds from 0 to 86400 (such as 0.5), not \"86401\"." },
        { { "log", "--format", "json" }, "log: --format is tsv, csv or jsonl, not \"json\"." },
        { { "log", "-o", "night-%Y%j.tsv" },
            "-o takes %Y, %m, %d, %H, %M, %S and %% in its name, not \"%j\" (in "
            "\"night-%Y%j.tsv\")." },
        { { "log", "-o", "run%" },
            "-o takes %Y, %m, %d, %H, %M, %S and %% in its name, not \"%\" (in \"run%\")." },
        { { "log", "--append" }, "log: --append goes with -o FILE." },
        { { "channels", "-o", "now.csv" }, "channels: -o goes with --watch." },
        { { "channels", "--watch", "1", "--append" }, "channels: --append goes with -o FILE." },
        { { "channels", "--watch", "1", "-o", "-", "--append" },
            "channels: --append goes with -o FILE." },
        { { "log", "--gaps", "stderr" }, "log: --gaps goes with --retry." },
        { { "channels", "--watch", "1", "--gaps", "none" }, "channels: --gaps goes with --retry." },
        { { "channels", "--gaps", "none" }, "channels: --gaps goes with --watch." },
        { { "log", "--retry", "--gaps", "file" },
            "log: --gaps is rows, stderr or none, not \"file\"." },
        { { "log", "--duration", "0" },
            "--duration takes a time such as 90s, 15m, 8h or 2.5 (seconds), above 0 and at most "
            "a year, not \"0\"." },
        { { "log", "--retry=soon" },
            "--retry takes a time such as 90s, 15m, 8h or 2.5 (seconds), from 0 and at most a "
            "year, not \"soon\"." },
        { { "speedtest", "-n", "100001" },
            "-n takes a whole number from 1 to 100000, not \"100001\"." },
    };
    FakeInstrument instrument;
    for (const Refusal& refusal : refusals) {
        // A new folder for each row, so a file found in it comes from that row's run.
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        QProcess process;
        process.setProgram(QStringLiteral(OSTREL_CLI));
        // The address and port lead to the fake instrument, so a command that went ahead in spite
        // of its argument would connect there and be counted.
        process.setArguments(QStringList { QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("-p"), QString::number(instrument.port()) }
            + refusal.arguments);
        process.setWorkingDirectory(work.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No keyring, and no address, port or user but the one given.
        leaveKeyringOut(environment, work.path());
        for (const char* name : { "OSTREL_ADDRESS", "OSTREL_PORT", "OSTREL_USER" })
            environment.remove(QLatin1String(name));
        process.setProcessEnvironment(environment);
        startProgram(process, QByteArray());
        const ProgramOutcome outcome = finishProgram(process);
        const std::string typed = refusal.arguments.join(u' ').toStdString();
        EXPECT_EQ(outcome.exitCode, 1) << typed;
        EXPECT_EQ(outcome.err, QByteArray("ostrel: ") + refusal.message + '\n') << typed;
        EXPECT_TRUE(outcome.out.isEmpty()) << typed;
        EXPECT_TRUE(QDir(work.path()).isEmpty()) << typed << ": a settings file was made";
    }
    EXPECT_EQ(instrument.connectionCount(), 0);
}

} // namespace
