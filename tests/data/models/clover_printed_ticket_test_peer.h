#pragma once
// The ticket reader's section cut and void-frame test, reached by the tests
// that pin them.
#include <string_view>
#include <vector>

#include "data/models/clover_printed_ticket.h"

namespace kds {

class CloverPrintedTicketTestPeer {
public:
    static std::vector<std::vector<StarTextBlock>> sections(const std::vector<StarTextBlock>& blocks) {
        return CloverPrintedTicket::_sections(blocks);
    }
    static bool isVoidFrame(std::string_view text) { return CloverPrintedTicket::_isVoidFrame(text); }
};

} // namespace kds
