// libFuzzer target for what any local user can send the bus helper: a
// request line. It either parses into one of the four requests or gives one
// error line; a request it accepts writes back as a line it accepts again.
// The client's reply parser gets the same bytes: a hostile helper must not
// break the window either.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const proto::Parsed_Request parsed = proto::Parse_Request(line);
    if (parsed.request) {
        if (!parsed.error.empty()) std::abort();
        const auto again = proto::Parse_Request(proto::Request_Line(*parsed.request));
        if (!again.request || again.request->kind != parsed.request->kind || again.request->id != parsed.request->id)
            std::abort();
    } else if (parsed.error.empty() || parsed.error.find('\n') != std::string::npos) {
        std::abort();
    }
    if (const auto reply = proto::Parse_Reply(line)) {
        // A readout's record comes back whole: the window formats what it read.
        const auto again = proto::Parse_Reply(proto::Reply_Line(*reply));
        if (!again || again->readout != reply->readout) std::abort();
    }
    return 0;
}
