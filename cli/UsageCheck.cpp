// UsageCheck: the unknown words of a command line, found before CLI11 parses it.
#include "UsageCheck.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/Text.h"

namespace rating::cli {
namespace {

// An option's word, as CLI11 reads one: "-" alone (standard input) and
// negative numbers are values.
bool isOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])) &&
           word[1] != '.';
}

// The option's name in its word: "--jobs" of "--jobs=4", "-h" of "-hx".
std::string optionName(const std::string& word) {
    if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
    return word.substr(0, 2);
}

// The command's option of that name, nullptr when it has none.
const CLI::Option* findOption(const CLI::App& command, const std::string& name) {
    for (const CLI::Option* option : command.get_options()) {
        for (const auto& l : option->get_lnames())
            if (name == "--" + l) return option;
        for (const auto& s : option->get_snames())
            if (name == "-" + s) return option;
    }
    return nullptr;
}

// The command's long option names without their dashes (suggestions are long names).
std::vector<std::string> longNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
        names.insert(names.end(), option->get_lnames().begin(), option->get_lnames().end());
    return names;
}

bool asksForHelp(const CLI::App& command, const std::string& word) {
    const CLI::Option* option = findOption(command, optionName(word));
    return option && (option == command.get_help_ptr() || option->get_name() == "--version");
}

std::string quoted(const std::string& word) { return '"' + word + '"'; }

// A long name is matched to the nearest long name; a short one ("-j") to the
// one long name that begins with its letter, if only one does.
std::string unknownOption(const std::string& who, const std::string& word, const CLI::App& command,
                          const std::string& otherwise) {
    const std::string name = optionName(word);
    std::string near;
    if (name.rfind("--", 0) == 0) {
        if (name.size() > 2) near = nearestName(name.substr(2), longNames(command));
    } else if (name.size() == 2) {
        for (const auto& l : longNames(command)) {
            if (l[0] != name[1]) continue;
            if (!near.empty()) {
                near.clear();
                break;
            }
            near = l;
        }
    }
    return who + ": unknown option " + quoted(name) +
           (near.empty() ? otherwise : "; did you mean " + quoted("--" + near) + "?");
}

// The fault among the words of a command (those after its name), "" if none.
std::string commandFault(const CLI::App& command, const std::vector<std::string>& words) {
    const std::string who = "rater " + command.get_name();
    size_t capacity = 0;
    std::string positionals;
    for (const CLI::Option* option : command.get_options()) {
        if (!option->get_positional()) continue;
        capacity += static_cast<size_t>(std::max(option->get_items_expected_max(), 0));
        positionals += (positionals.empty() ? "" : ", ") + option->get_type_name();
    }
    const auto end = std::find(words.begin(), words.end(), "--");
    if (std::any_of(words.begin(), end,
                    [&](const std::string& w) { return isOptionWord(w) && asksForHelp(command, w); }))
        return "";
    size_t given = 0;
    for (auto w = words.begin(); w != words.end(); ++w) {
        const bool afterSeparator = w > end;
        if (w == end) continue;
        if (!afterSeparator && isOptionWord(*w)) {
            const CLI::Option* option = findOption(command, optionName(*w));
            if (!option) return unknownOption(who, *w, command, "");
            // Its value, when it takes one and the word does not hold it.
            const bool holdsValue =
                w->rfind("--", 0) == 0 ? w->find('=') != std::string::npos : w->size() > 2;
            if (option->get_items_expected_max() > 0 && !holdsValue && w + 1 != end && w + 1 != words.end() &&
                !isOptionWord(*(w + 1)))
                ++w;
            continue;
        }
        if (++given > capacity)
            return who + ": unexpected argument " + quoted(*w) + " (" + command.get_name() + " takes " +
                   (capacity == 0 ? std::string("options only")
                                  : (capacity == 1 ? std::string("one") : std::to_string(capacity)) + ": " +
                                        positionals) +
                   ")";
    }
    return "";
}

}  // namespace

UsageFault findUsageFault(CLI::App& app, int argc, const char* const* argv) {
    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    UsageFault fault;
    auto word = words.begin();
    for (; word != words.end() && isOptionWord(*word); ++word) {
        if (asksForHelp(app, *word)) return fault;
        if (*word == "--") break;
        fault.message = unknownOption("rater", *word, app, " (the options of a command follow its name)");
        return fault;
    }
    if (word == words.end() || *word == "--") {
        fault.noCommand = true;
        return fault;
    }
    std::vector<std::string> commands;
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_name() == *word) {
            fault.message = commandFault(*command, std::vector<std::string>(word + 1, words.end()));
            return fault;
        }
        commands.push_back(command->get_name());
    }
    const std::string near = nearestName(*word, commands);
    std::string list;
    for (const auto& c : commands) list += (list.empty() ? "" : ", ") + c;
    fault.message = "rater: unknown command " + quoted(*word) +
                    (near.empty() ? " (commands: " + list + ")" : "; did you mean " + quoted(near) + "?");
    return fault;
}

}  // namespace rating::cli
