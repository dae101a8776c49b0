#!/usr/bin/env python3
"""Writes conversion_table.tsv: every display text of every conversion for
every raw byte, with both separators, as the monitor's formulas give them in
IEEE double arithmetic evaluated left to right (Python's float is that
double). The value column is the double nearest the exact reading, which the
metrics publish. Both builds, amd64 and i386, are held to this one table.

    python3 tests/data/make_conversion_table.py > tests/data/conversion_table.tsv
"""
from fractions import Fraction as F


def fixed(x, decimals, int_digits, sep):
    """x (exact) rounded half away from zero, at least int_digits digits."""
    scaled = abs(x) * 10**decimals
    q, r = divmod(scaled.numerator, scaled.denominator)
    if 2 * r >= scaled.denominator:
        q += 1
    digits = str(q).rjust(decimals + 1, "0")
    integer, fraction = digits[:-decimals], digits[-decimals:]
    integer = integer.rjust(int_digits, "0")
    sign = "-" if x < 0 and q != 0 else ""
    return sign + integer + sep + fraction


# name: (left-to-right double formula, the exact reading)
volts = {
    "plain": (lambda v: v * 0.016, lambda v: F(v) * F("0.016")),
    "5V": (lambda v: v * 0.016 * 1.68, lambda v: F(v) * F("0.016") * F("1.68")),
    "12V": (lambda v: v * 0.016 * 3.8, lambda v: F(v) * F("0.016") * F("3.8")),
    "12V_AS99127F": (lambda v: v * 0.016 * 4.028, lambda v: F(v) * F("0.016") * F("4.028")),
    "minus5": (lambda v: (-float(v)) * 0.016 * 3.477, lambda v: -F(v) * F("0.016") * F("3.477")),
    "minus5_AS99127F": (lambda v: (-float(v)) * 0.016 * 1.73, lambda v: -F(v) * F("0.016") * F("1.73")),
    "minus5_W83782D": (lambda v: v * 0.016 * (-3.6) * 0.8112 / 0.34,
                       lambda v: F(v) * F("0.016") * F("-3.6") * F("0.8112") / F("0.34")),
    "minus12": (lambda v: (-float(v)) * 0.016 * 1.505, lambda v: -F(v) * F("0.016") * F("1.505")),
    "minus12_AS99127F": (lambda v: (-float(v)) * 0.016 * 3.605, lambda v: -F(v) * F("0.016") * F("3.605")),
    "minus12_W83782D": (lambda v: v * 0.016 * (-3.6) * 0.6118 / 0.16,
                        lambda v: F(v) * F("0.016") * F("-3.6") * F("0.6118") / F("0.16")),
}

print("# conversion\traw\ttext .\ttext ,\tvalue")
for name, (double, exact) in volts.items():
    for v in range(256):
        d = F(double(v))
        value = float(exact(v))
        print(f"{name}\t{v}\t{fixed(d, 2, 1, '.')}\t{fixed(d, 2, 1, ',')}\t{value!r}")
for divisor in (1, 2, 4, 8):
    for c in range(256):
        text = "n.p." if c in (0, 255) else str(int(1350000.0 / (c * divisor)))
        print(f"fan/{divisor}\t{c}\t{text}\t{text}\t-")
# Temperatures: Temp1 is its reading plus 8 with two integer digits, the others
# the reading plus the half degree with one; the out-of-range texts are the
# readout's own, not the conversion's.
for name, half, digits, offset in (("temp1", 0.0, 2, 8), ("temp", 0.0, 1, 0), ("temp_half", 0.5, 1, 0)):
    for t in range(100):
        x = F(t + offset + half)
        print(f"{name}\t{t}\t{fixed(x, 1, digits, '.')}\t{fixed(x, 1, digits, ',')}\t{float(x)!r}")
