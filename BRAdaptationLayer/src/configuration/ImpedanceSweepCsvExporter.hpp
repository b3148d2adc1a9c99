#pragma once

#include <memory>
#include <string>
#include <vector>

namespace BRAL {

class IBRALFrame;
class IBremImpedanceSweepHistoryAccessor;

// The impedance sweep history of a set of frames as one spreadsheet text: one row per stored
// sweep of every channel of every frame, carrying the frame's and the channel's identification
// next to the sweep's local date and time and its values.
class ImpedanceSweepCsvExporter {
  public:
    // `frames` are exported in the order given.
    ImpedanceSweepCsvExporter(std::shared_ptr<IBremImpedanceSweepHistoryAccessor> history,
                              const std::vector<std::shared_ptr<IBRALFrame>>& frames);

    // A "sep=," line, the header row, then the data rows; every cell in double quotes (a quote
    // inside doubled), cells separated by "," and rows ended by a line feed. Text cells that a
    // spreadsheet would evaluate as a formula are written with a leading "'". Members missing
    // from the frame and channel JSON give their column's default; errors of the frames and
    // channels propagate.
    std::string exportCsv();

  private:
    std::shared_ptr<IBremImpedanceSweepHistoryAccessor> history_;
    std::vector<std::shared_ptr<IBRALFrame>> frames_;
};

}  // namespace BRAL
