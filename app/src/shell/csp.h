// The page's content security policy, and the header the shell sends with every HTML page: the policy
// with the build's script hash sources (and the page's own inline hashes) added to its directives.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zv::shell {

// The policy, exactly as the studio ships it (318 bytes, seven directives).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' zorvane-module: http://zorvane-module.localhost; "
    "img-src 'self' asset: http://asset.localhost zorvane-module: http://zorvane-module.localhost data: "
    "blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "media-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost";

// The header value for an HTML page: `script_hashes` (the build's script files) then
// `inline_script_hashes` appended to script-src, `inline_style_hashes` to style-src; a directive that gets
// sources also gets 'self' when it lacks it. The page's inline elements would need nonces too, but the
// build refuses pages with inline scripts or styles, so none is ever made.
std::string csp_header_value(std::string_view policy, std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> inline_script_hashes,
                             std::span<const std::string_view> inline_style_hashes);

}  // namespace zv::shell
