/*
 * Turns a captured exception into user-facing text: what() of a std::exception, else fixed text.
 */
#include "install-engine/undo.h"

namespace engine {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "알 수 없는 오류";
    }
}

}  // namespace engine
