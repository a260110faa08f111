#pragma once

// Constants for the tests' own reference formulas, in double precision.
namespace testmath
{
constexpr double pi = 3.14159265358979323846;
} // namespace testmath
