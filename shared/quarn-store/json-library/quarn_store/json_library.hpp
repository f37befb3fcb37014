#pragma once

// The whole JSON library behind the store's JSON layer, for implementation
// files that build values or look inside them. Public headers never include
// it: they use "quarn_store/json.hpp", which only names the types, so a
// change here or in the library does not rebuild their users. This folder is
// kept apart from include/ for that reason.

#include "quarn_store/json_members.hpp"

#include <nlohmann/json.hpp>

#include "quarn_store/json.hpp"
