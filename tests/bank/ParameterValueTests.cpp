/*
 * Checks that BankLoader::formatValue writes a float in general notation with six significant
 * digits and always uses a full stop as the decimal point, even under a comma locale. 1234567 has
 * seven digits, so it becomes 1.23457e+06. 0.00001 has exponent -5, below -4, so it becomes 1e-05.
 * 0.333333343 rounds to 0.333333.
 */
#include "jobs/BankLoader.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

namespace
{
struct ValueCase
{
    float value;
    const char* text;
};

TEST (ParameterValueText, GeneralNotationWithSixSignificantDigits)
{
    const ValueCase cases[] = {
        { 100.0f, "100" },
        { 0.5f, "0.5" },
        { 32000.0f, "32000" },
        { 0.0001f, "0.0001" },
        { 1234567.0f, "1.23457e+06" },
        { 0.00001f, "1e-05" },
        { 0.0f, "0" },
        { -2.25f, "-2.25" },
        { 999999.0f, "999999" },
        { 0.333333343f, "0.333333" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vesk::BankLoader::formatValue (c.value), juce::String (c.text)) << c.text;
}

/** A locale whose numbers use a comma as the decimal point, like many users' own. */
class CommaDecimal : public std::numpunct<char>
{
protected:
    char do_decimal_point() const override { return ','; }
};

TEST (ParameterValueText, DecimalPointIsAFullStopWhateverTheLocale)
{
    // std::locale::global returns the locale it replaces, so the comma locale can be undone
    // afterwards. Both values are formatted before that restore, so any locale dependence in
    // formatValue would show in the checks.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));

    std::ostringstream userFormatted;
    // A stream made after the global change takes the comma locale, which gives the assertion
    // below something to check.
    userFormatted << 0.5;

    const auto text = vesk::BankLoader::formatValue (0.5f);
    const auto large = vesk::BankLoader::formatValue (1234567.0f);
    std::locale::global (previous);

    ASSERT_EQ (userFormatted.str(), "0,5"); // the locale is really in force
    EXPECT_EQ (text, "0.5");
    EXPECT_EQ (large, "1.23457e+06");
}
} // namespace
