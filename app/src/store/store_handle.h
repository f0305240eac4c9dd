// The database connection by name only, for the headers that hold or pass a Store: they need neither its
// lock nor the SQLite layer, which only the sources that run a statement include (through store.h).
#pragma once

#include <memory>

namespace zv {

class Store;

using StoreHandle = std::shared_ptr<Store>;

}  // namespace zv
