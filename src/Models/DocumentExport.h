#pragma once

namespace velmora {

// The targets an assistant answer can be exported to; identified by its case. The store offers
// them in this order.
enum class DocumentExport {
    googleDoc,
    notionPage,
    wordFile,
};

} // namespace velmora
