/*
 * Finds registered options in an argument list and keeps those present, with their values as
 * UTF-8. Each option scans the whole list by itself, and lookups answer from the latest parse
 * alone.
 */
#include "args/Parser.h"

#include "config/Utf8.h"

#include <Poco/Util/OptionException.h>

#include <algorithm>

namespace tray {

void Parser::addOption(std::unique_ptr<Option> option) {
    options_.push_back(std::move(option));
}

void Parser::parse(const ArgList& args) {
    results_.clear();
    for (const auto& option : options_) {
        Result result = option->evaluate(args);
        if (result.found) {
            // If two options share a name, the one added later replaces the earlier result when
            // both are found.
            results_[option->name()] = std::move(result);
        }
    }
}

bool Parser::optionExists(const std::string& name) const {
    return results_.count(name) != 0;
}

const Parser::Values& Parser::optionValue(const std::string& name) const {
    const auto found = results_.find(name);
    if (found == results_.end()) {
        throw Poco::Util::UnknownOptionException("No option [" + name + "] found");
    }
    // The reference points into results_, so the next parse invalidates it.
    return found->second.values;
}

OptImpl::OptImpl(std::string name)
    : name_(std::move(name)), dashForm_(L"-" + fromUtf8(name_)), slashForm_(L"/" + fromUtf8(name_)) {}

const std::string& OptImpl::name() const {
    return name_;
}

Parser::Result SimpleOption::evaluate(const ArgList& args) const {
    const bool found = std::any_of(args.begin(), args.end(), [this](const std::wstring& arg) {
        return arg == dashForm() || arg == slashForm();
    });
    return {found, std::nullopt};
}

Parser::Result ArgOption::evaluate(const ArgList& args) const {
    // The dash form wins wherever it stands: for the option "a", the list /a 1 -a 2 gives the
    // value 2.
    auto option = std::find(args.begin(), args.end(), dashForm());
    if (option == args.end()) {
        option = std::find(args.begin(), args.end(), slashForm());
    }
    if (option == args.end()) {
        return {};
    }
    std::vector<std::string> values;
    for (auto value = option + 1; value != args.end(); ++value) {
        // An empty argument counts as a value, and testing for it first keeps front() valid. A
        // value such as -5 ends the list.
        if (!value->empty() && (value->front() == L'-' || value->front() == L'/')) {
            break;
        }
        values.push_back(toUtf8(*value));
    }
    if (values.empty()) {
        return {true, std::nullopt};
    }
    return {true, std::move(values)};
}

} // namespace tray
