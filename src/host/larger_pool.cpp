// The larger-pool note.
#include "host/larger_pool.h"

namespace secdr {

std::string larger_pool_note(PoolSize pool, const CellStore* store,
                             std::string_view unfit, std::string_view option) {
  std::string note;
  // The pool may have been given less than its bound (a pool that grows,
  // where the system could not give the memory of the bound).
  if (store != nullptr && store->bound() < pool.cells())
    pool = PoolSize::of(store->bound()).value_or(pool);
  if (store == nullptr || store->totals().collections == 0) {
    note.append(unfit).append(" in a pool of ");
  } else {
    note.append("the last collection kept ")
        .append(
            std::to_string(store->pool_size() - 1 - store->last_collected()))
        .append(" of ");
  }
  note.append(std::to_string(pool.cells())).append(" cells; ");
  // At the bound no option helps.
  if (pool == pool.doubled()) return note.append("there is no larger pool");
  note.append(option).append(" ");
  note.append(std::to_string(pool.doubled().cells()));
  note.append(" gives a larger pool");
  return note;
}

}  // namespace secdr
