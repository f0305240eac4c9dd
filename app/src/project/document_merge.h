// Laying the edits made on one copy of a document over another copy of the same starting point: what an
// autosave writes while a crash's autosave is still on offer, so that a second crash loses neither the
// first crash's work nor what was done since. Plain function, any thread.
#pragma once

#include "app/src/project/document.h"

namespace zv {

// `base` is the document both sides started from, `other` one copy of it edited apart (the offered
// autosave) and `mine` the copy being edited now. Each field (down to each track's gain or pan and each
// mastering control) is mine where mine changed it from base, else other's. Tracks meet by id: one
// either side added stays, one either side removed goes unless the other side edited it (mine wins
// again: a track I removed stays removed); the order is mine when I reordered, added or removed tracks,
// else other's, with other's additions after mine. modifiedAt is the later of the two. The result is not
// validated (together the two sides may hold more tracks than a document may).
Document document_merge_edits(const Document& base, const Document& other, const Document& mine);

}  // namespace zv
