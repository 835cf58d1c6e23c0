#pragma once

#include "args/ArgsSupplier.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tray {

// Recognises options written as whole arguments "-name" or "/name" (exact case) in an
// argument list; every other argument is ignored.
class Parser {
public:
    using Values = std::optional<std::vector<std::string>>;

    struct Result {
        bool found = false;
        Values values;
    };

    class Option {
    public:
        virtual const std::string& name() const = 0;
        virtual Result evaluate(const ArgList& args) const = 0;
        virtual ~Option() = default;
    };

    void addOption(std::unique_ptr<Option> option);
    void parse(const ArgList& args);
    bool optionExists(const std::string& name) const;
    // The values of a found option; raises Poco::UnknownOptionException
    // "No option [<name>] found" for an option the last parse did not find.
    const Values& optionValue(const std::string& name) const;

private:
    std::vector<std::unique_ptr<Option>> options_;
    std::map<std::string, Result> results_;
};

// Common base: the name and its two written forms.
class OptImpl : public Parser::Option {
public:
    explicit OptImpl(std::string name);
    const std::string& name() const override;

protected:
    const std::wstring& dashForm() const { return dashForm_; }
    const std::wstring& slashForm() const { return slashForm_; }

private:
    std::string name_;
    std::wstring dashForm_;
    std::wstring slashForm_;
};

// A flag.
class SimpleOption final : public OptImpl {
public:
    using OptImpl::OptImpl;
    Parser::Result evaluate(const ArgList& args) const override;
};

// An option followed by values: the arguments after it up to the next one that begins
// with "-" or "/". No such argument leaves the values absent, not empty.
class ArgOption final : public OptImpl {
public:
    using OptImpl::OptImpl;
    Parser::Result evaluate(const ArgList& args) const override;
};

} // namespace tray
