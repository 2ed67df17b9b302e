// The note that suggests a larger pool after a run ran out of cells, the
// same for every front end but for how its user names a pool's size.
#pragma once

#include <string>
#include <string_view>

#include "cells/cell_store.h"
#include "cells/pool_size.h"

namespace secdr {

// What a pool of `pool` cells (for a pool that grows, its bound; the
// store's bound when that is smaller) held when the run ran out of cells,
// and the
// larger pool that `option` (the front end's "--cells" or ",cells") gives,
// or, at the most a pool can hold, that there is no larger pool.
// With `store` given and a collection run in it, what the last collection
// kept; otherwise what did not fit, as `unfit` says it ("the inputs do not
// fit", "the code does not fit"). One line, without its end.
std::string larger_pool_note(PoolSize pool, const CellStore* store,
                             std::string_view unfit, std::string_view option);

}  // namespace secdr
