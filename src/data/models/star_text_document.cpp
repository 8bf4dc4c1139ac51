/*
 * Joins the printed runs of a job into one string, adding a line break where neither neighbour has
 * one.
 */
#include "data/models/star_text_document.h"

#include "core/utils/text_normalize.h"

namespace kds {

std::string StarTextDocument::readableText(const std::vector<StarTextBlock>& blocks) {
    std::string out;
    const StarTextBlock* previous = nullptr;
    for (const StarTextBlock& block : blocks) {
        if (block.text.empty()) continue;
        if (previous && !previous->text.ends_with('\n') && !block.text.starts_with('\n')) out.push_back('\n');
        out += block.text;
        // Empty blocks never get here, so "a", "", "b" gives one break.
        previous = &block;
    }
    return std::string(trimText(out));
}

} // namespace kds
