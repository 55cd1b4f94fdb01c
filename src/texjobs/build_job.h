#pragma once

/// The code of a build. 1 is not used.
enum class BuildJob : int {
  None = 0,         // nothing to do
  Compile = 2,      // compile, then the after-job
  FullCompile = 3,  // rebuild the format file, compile, then the after-job
};
