/*
 * Turns a captured exception into log text by rethrowing it and catching it by type.
 */
#include "core/async/task.h"

namespace kds::detail {

std::string describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace kds::detail
