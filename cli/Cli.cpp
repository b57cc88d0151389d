#include "cli/Cli.h"

#include "cli/CliError.h"
#include "cli/CommandTable.h"
#include "cli/Help.h"
#include "cli/Output.h"
#include "core/Errors.h"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The arguments go through CLI11 (a well-kept parser Debian ships as a header library):
// options before or after the command, "--name=value", attached short values ("-n3",
// "-oFILE"), "--" ending the options. QCommandLineParser knows no commands and takes no
// attached short values. The parser is built from the command table, which checks the values
// with ostrel's own messages.

namespace {

// The counterpart of toLocal8Bit in run(): arguments go to CLI11 as bytes in the local encoding
// and must be read back in the same one, or names with accented letters would come out garbled.
QString text(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }

// What the parse gives each option: its count, read once the parse is over.
using Bound = std::vector<std::pair<const CLI::Option*, GivenArguments::Slot*>>;

// One option or argument of the table, read by CLI11 into its slot in `given`.
void bind(CLI::App* app, const CommandOption& option, GivenArguments& given, Bound& bound)
{
    GivenArguments::Slot& slot = given.slot(option.names);
    CLI::Option* added = nullptr;
    switch (option.takes) {
    case Takes::Nothing:
        added = app->add_flag(option.names, slot.flag);
        break;
    case Takes::Value:
        // Given twice, its last value counts, as in most programs.
        added = app->add_option(option.names, slot.value)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
    case Takes::OptionalValue:
        added = app->add_option(option.names, slot.value)
                    ->expected(0, 1)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
    case Takes::Values:
        added = app->add_option(option.names, slot.values);
        break;
    }
    bound.emplace_back(added, &slot);
}

// A command of the table as CLI11 parses it.
struct ParsedCommand
{
    const Command* command = nullptr;
    CLI::App* app = nullptr;
    GivenArguments given;
    bool help = false; // COMMAND --help
};

// The password is never an argument: refused before anything could repeat it.
void refusePasswordArguments(const QStringList& arguments)
{
    // Matches by prefix, so "--password=..." is caught as well as "--password" alone; only the
    // exact "--password-stdin" passes. The message leaves the argument out, so the password is not
    // echoed. After "--" nothing is an option any more, so the search ends there.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            return;
        if (argument.startsWith(QLatin1String("--password"))
            && argument != QLatin1String("--password-stdin"))
            throw usageError(QStringLiteral("The password is never taken on the command line "
                                            "(others can read it there): use --password-stdin."));
    }
}

// What a parse error means, in ostrel's words and without CLI11's.
[[noreturn]] void parseRefused(const CLI::ParseError& error, const CLI::App* command)
{
    // `command` is null when parsing failed before a command was recognised; the message then has
    // no command name in front.
    const QString name = command ? text(command->get_name()) : QString();
    // The kind of mismatch can only be told from CLI11's English text, so this test depends on its
    // wording. A mismatch without "missing" falls through to the general message, which passes
    // CLI11's text on.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)
        && std::string(error.what()).find("missing") != std::string::npos) {
        // "--count: 1 required TEXT missing": the option is what comes before the colon.
        const std::string what = error.what();
        const QString option = text(what.substr(0, what.find(':')));
        throw usageError(QStringLiteral("%1 needs a value.").arg(option));
    }
    throw usageError(
        (name.isEmpty() ? QString() : name + QStringLiteral(": ")) + text(error.what()));
}

// An argument left over: an unknown option or one argument too many.
[[noreturn]] void leftOver(const std::string& argument, const CLI::App* command)
{
    // Without a command, the first leftover is taken for the command the user meant.
    if (!command)
        unknownCommand(argument);
    const QString name = text(command->get_name());
    // A lone "-" usually stands for standard input or output, so it is reported as an unexpected
    // argument and not as an unknown option. Both texts go into one arg() call, so a "%1" typed by
    // the user is not filled in as a placeholder.
    if (argument.size() > 1 && argument[0] == '-')
        throw usageError(QStringLiteral("%1: unknown option \"%2\" (see \"ostrel %1 --help\").")
                             .arg(name, text(argument)));
    throw usageError(QStringLiteral("%1: unexpected argument \"%2\" (see \"ostrel %1 --help\").")
                         .arg(name, text(argument)));
}

// The command line as CLI11 parses it, built from the command table.
class CommandLine
{
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Parses the arguments (a parse error is a usage error); the command given, if any.
    const ParsedCommand* parse(const QStringList& arguments);
    // What the program's own options were given.
    const GivenArguments& program() const { return m_program; }
    // An argument that neither the program nor the command took is a usage error.
    void refuseLeftOvers(const ParsedCommand* chosen) const;

private:
    const ParsedCommand* chosen();

    CLI::App m_app { "", "ostrel" };
    Bound m_bound;
    GivenArguments m_program;
    std::vector<ParsedCommand> m_commands;
};

CommandLine::CommandLine()
{
    // ostrel's own help texts, which the manual page is made from.
    m_app.set_help_flag();
    m_app.allow_extras();
    // Options of the program after a command's name reach the program.
    m_app.fallthrough();
    m_app.require_subcommand(0, 1);
    for (const CommandOption& option : programOptions())
        bind(&m_app, option, m_program, m_bound);

    const std::span<const Command> table = commandTable();
    // Made whole before anything is bound: the elements hold what the parse writes into.
    m_commands.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        ParsedCommand& command = m_commands[i];
        command.command = &table[i];
        command.given = GivenArguments(QLatin1String(table[i].name));
        command.app = m_app.add_subcommand(table[i].name);
        command.app->allow_extras();
        command.app->add_flag("-h,--help", command.help);
        for (const CommandOption& option : table[i].options)
            bind(command.app, option, command.given, m_bound);
    }
}

const ParsedCommand* CommandLine::chosen()
{
    const ParsedCommand* chosen = nullptr;
    for (const ParsedCommand& command : m_commands)
        if (command.app->parsed())
            chosen = &command;
    return chosen;
}

const ParsedCommand* CommandLine::parse(const QStringList& arguments)
{
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(arguments.size()));
    for (auto it = arguments.crbegin(); it != arguments.crend(); ++it)
        args.push_back(it->toLocal8Bit().toStdString());
    try {
        m_app.parse(args);
    } catch (const CLI::ParseError& error) {
        const ParsedCommand* command = chosen();
        parseRefused(error, command ? command->app : nullptr);
    }
    for (const auto& [option, slot] : m_bound)
        slot->count = option->count();
    return chosen();
}

void CommandLine::refuseLeftOvers(const ParsedCommand* chosen) const
{
    for (const std::string& extra : m_app.remaining())
        if (extra != "--")
            leftOver(extra, chosen ? chosen->app : nullptr);
    for (const ParsedCommand& command : m_commands)
        for (const std::string& extra : command.app->remaining())
            if (extra != "--")
                leftOver(extra, command.app);
}

int run(const QStringList& arguments)
{
    refusePasswordArguments(arguments);

    CommandLine line;
    const ParsedCommand* chosen = line.parse(arguments);
    const GivenArguments& program = line.program();

    if (program.flag("--version")) {
        Output::data(QStringLiteral("ostrel %1\n").arg(QLatin1String(OSTREL_VERSION)).toUtf8());
        return ExitCode::Done;
    }
    if (program.flag("--help-all")) {
        Output::data(allHelp().toUtf8());
        return ExitCode::Done;
    }
    // The help command answers before any check, its COMMAND --help with the program's help.
    const bool helpCommand = chosen && std::string_view(chosen->command->name) == "help";
    if (chosen && chosen->help && !helpCommand) {
        Output::data(commandHelp(chosen->given.command()).toUtf8());
        return ExitCode::Done;
    }
    if (program.flag("--help") || helpCommand) {
        if (helpCommand)
            return chosen->command->run(chosen->given, {});
        Output::data(programHelp());
        return ExitCode::Done;
    }
    line.refuseLeftOvers(chosen);
    if (!chosen)
        throw usageError(QStringLiteral("No command given (see \"ostrel --help\")."));

    return chosen->command->run(chosen->given, globalOptions(program));
}

} // namespace

int runOstrel(const QStringList& arguments)
{
    try {
        return run(arguments);
    } catch (const CliError& e) {
        Output::message(QStringLiteral("ostrel: ") + e.message());
        return e.exitCode();
    } catch (const ClientError& e) {
        const CliError ended = cliError(e);
        Output::message(QStringLiteral("ostrel: ") + ended.message());
        return ended.exitCode();
    } catch (const AppError& e) {
        // A settings file that cannot be read or written.
        Output::message(QStringLiteral("ostrel: ") + e.text());
        return ExitCode::File;
    }
}
