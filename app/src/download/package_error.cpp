/*
 * Prefixes a package error's code with "modules." and moves its detail into the parameter.
 */
#include "app/src/download/package_error.h"

namespace zv {

AppError modules_error_from_package(zmod::Error e) {
  return apperror_add_param_string(app_error_new(std::string("modules.") + e.code_text()), "detail",
                                   std::move(e.detail));
}

}  // namespace zv
