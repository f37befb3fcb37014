#pragma once

// The façade is the only builder of the documents the text system lays out:
// whatever its callers hand in (runs mapped through text transforms may no
// longer match the text), the document that reaches layout is valid, so
// layout never stops the program over a caller's mistake.

#include "zeph/text/document.hpp"

namespace zeph::text_system {

// Runs cover the text exactly: runs past the text are dropped, the one that
// crosses its end is cut there, the last run is extended over any rest, and
// a run boundary inside a character moves to the next character boundary.
// A text without runs gets one run of the default text style.
text::ValidatedDocument validate_document(text::ValidatedDocument document);

// The document as above; inline boxes sorted by index, each index moved to
// a character boundary inside the text; direction spans and extra ranges
// sorted by start, because layout stops slicing at the first item past a
// paragraph.
text::ValidatedInlineDocument validate_inline_document(text::ValidatedInlineDocument document);

}  // namespace zeph::text_system
