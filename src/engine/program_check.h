// Building generated programs without rendering them: how formula authors
// learn whether their formulas compile (spirelle-cli check). Programs are
// built as the engine builds them, with the same options; a program text
// that was built before is not built again.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace spirelle {

class ProgramChecker {
  public:
    // The device named, else the device a render would choose, one with
    // double precision where there is one.
    explicit ProgramChecker(const std::string& device_name);
    ~ProgramChecker();
    ProgramChecker(const ProgramChecker&) = delete;
    ProgramChecker& operator=(const ProgramChecker&) = delete;

    const std::string& device_name() const;
    bool fp64() const;
    // The lane count of the wide form on this device (precision 0 single,
    // 1 double).
    int wide_lanes(int precision) const;

    // The build log of a failed build, nullopt when the program builds.
    std::optional<std::string> build(const std::string& text, int precision);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace spirelle
