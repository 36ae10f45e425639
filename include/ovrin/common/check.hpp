// Reading an exported address back and checking the cell it claims (cell.hpp), with the
// address's prover side (address.hpp) for the programs that make addresses too.
#pragma once

#include "ovrin/common/address.hpp"
#include "ovrin/common/cell.hpp"
