#pragma once

#include "Parameters.h"

#include <string>
#include <string_view>

// The text a person reads for a parameter value, shared by the editor's knobs, the host
// parameters and zolva-render, and the reading of such a text back into a value.
namespace zolva
{

// The value in its unit with three significant digits ("1.2 kHz", "350 ms", "+2.1 oct",
// "6.62%"), a choice's name.
std::string valueToText (Param p, double value);

// Reads the parameter's own text, a plain number in the parameter's units or the number with
// its unit ("2.4 kHz", "5 ms", "80%"), a choice's name. Text without a number reads as 0.
// The result is finite and lies in the parameter's range (stepped ones whole).
double textToValue (Param p, std::string_view text);

// Like textToValue, but strict and unclamped for command lines: false unless the text is a
// choice's name or a number followed by nothing but one of the parameter's units.
bool readValueText (Param p, std::string_view text, double& value);

// What value texts show: three significant digits, no trailing zeros, no exponent, in any
// locale (6.62, 656, 0.0123); magnitudes below 1e-6 show as 0.
std::string shortForm (double value);

// At most six significant digits, no trailing zeros, in any locale.
std::string generalForm (double value);

} // namespace zolva
