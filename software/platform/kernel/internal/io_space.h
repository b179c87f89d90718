// The machine's register space as the bus changes it.
#pragma once

namespace boards {
class Board;
}

namespace kernel::internal {

// From now on reads of the board's mapped registers answer all ones and writes to them are
// dropped.
void SetBoardVanished(const boards::Board* board);

}  // namespace kernel::internal
