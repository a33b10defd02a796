// PLACEHOLDER until the measures land.
#include "analysis/statistics.h"

namespace miravel::analysis {

void Reset(Statistics& stats, double& D) {
    stats = Statistics{};
    D = 0;
}

void Sharpness_Calculation(Statistics&, std::int16_t, std::int16_t, std::int16_t) {}

std::string Result_Text(const Measures&, const std::string&) { return {}; }

}  // namespace miravel::analysis
