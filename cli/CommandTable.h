#pragma once

#include "cli/Context.h"

#include <QString>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ostrel's commands and options as one table: what the parser builds, what each command
// checks and runs, and what the help and the bash completion are tested against, so that
// an option cannot be added to one and forgotten in another.

// What an option or argument takes after its name.
enum class Takes {
    Nothing, // a flag
    Value, // one value; given twice, its last value counts
    OptionalValue, // "--retry", "--retry 600" or "--retry=600"
    Values, // an argument given one or more times (KEY...)
};

// What the bash completion offers for a value.
enum class Completes { Nothing, Files, Choices };

struct CommandOption
{
    // As CLI11 reads them: "-n,--count", "--json"; an argument's name ("FILE") has no dash.
    const char* names;
    Takes takes = Takes::Nothing;
    Completes completes = Completes::Nothing;
    std::vector<std::string_view> choices = {};
};

// What the command line gave one command (or the program), as typed.
class GivenArguments
{
public:
    // Where the parser puts what one option was given.
    struct Slot
    {
        std::size_t count = 0;
        bool flag = false;
        std::string value;
        std::vector<std::string> values;
    };

    explicit GivenArguments(QString command = {});

    // The option's slot, by its names as the table gives them; made on first use.
    Slot& slot(const char* names);

    // The command's name, as error messages start with it.
    const QString& command() const { return m_command; }
    // Whether the option (any one of its names) or argument was given.
    bool has(std::string_view name) const;
    // A flag's value.
    bool flag(std::string_view name) const;
    // The value given last, as typed; empty if none.
    QString text(std::string_view name) const;
    // The same in the bytes of the command line.
    const std::string& bytes(std::string_view name) const;
    // Every value of an argument given one or more times.
    const std::vector<std::string>& values(std::string_view name) const;

private:
    const Slot* find(std::string_view name) const;

    QString m_command;
    // A map: the parser binds its values to the slots, whose places never move.
    std::map<std::string, Slot, std::less<>> m_slots;
};

struct Command
{
    const char* name;
    std::vector<CommandOption> options;
    // Checks every argument (usage error, ExitCode::Usage) before the settings file is opened
    // or anything is sent, then runs the command; returns its exit code or throws CliError.
    // The help command's runs before the others' checks and ignores `global`.
    int (*run)(const GivenArguments& given, GlobalOptions global);
};

// The options before or after the command, in the order the help lists them.
std::span<const CommandOption> programOptions();
// The program's options as GlobalOptions, checked (a port out of range is a usage error).
GlobalOptions globalOptions(const GivenArguments& given);

// Every command in the order the help lists them; "help" last.
std::span<const Command> commandTable();
const Command* commandNamed(std::string_view name);

// The names in "-n,--count" ("-n", "--count").
std::vector<std::string_view> optionNames(const char* names);

// A usage error for a word that is no command, naming the nearest command if one is close.
[[noreturn]] void unknownCommand(const std::string& name);
