#pragma once
// The system's three error kinds. Each carries a fixed message; callers match
// on the type and show or log what() as it stands.
#include <stdexcept>
#include <string>

namespace kds {

// Base of every error this system raises itself.
class KdsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Received or stored data that cannot be read ("Unsupported Star command ...").
class FormatError : public KdsError {
public:
    using KdsError::KdsError;
};

// An operation that does not fit the current state ("Order not found",
// "Printer already started").
class StateError : public KdsError {
public:
    using KdsError::KdsError;
};

// A caller passed a value outside what an operation accepts. Keeps the name of
// the argument and the rejected value for diagnostics.
class ArgumentError : public KdsError {
public:
    explicit ArgumentError(const std::string& message, std::string name = {}, std::string value = {})
        : KdsError(message), _name(std::move(name)), _value(std::move(value)) {}
    const std::string& name() const { return _name; }
    const std::string& value() const { return _value; }

private:
    std::string _name;
    std::string _value;
};

} // namespace kds
