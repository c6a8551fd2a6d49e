// zolva-lv2-metadata: completes the LV2 description the framework writes into dsp.ttl, run after
// every LV2 build. It gives the parameters their units, so LV2 hosts (which read numbers, not
// texts) show "Hz", "s" or "dB", and writes the author e-mail as a mailto: address, which the
// framework writes as a bare (relative) IRI.

#include "parameters/Parameters.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The LV2 unit of a table unit; empty where LV2 has none (ratios, plain fractions).
std::string lv2Unit (const std::string& unit)
{
    if (unit == "Hz") return "units:hz";
    if (unit == "s") return "units:s";
    if (unit == "dB") return "units:db";
    if (unit == "ct") return "units:cent";
    if (unit == "oct") return "units:oct";
    return {};
}

std::string unitLineFor (const std::string& subject)
{
    for (const auto& entry : zolva::parameterSpecs)
        if (subject == std::string ("plug:") + entry.id)
        {
            const auto unit = lv2Unit (entry.unit);
            return unit.empty() ? std::string() : "\tunits:unit " + unit + " ;";
        }
    return {};
}

std::string withMailto (const std::string& line)
{
    const std::string key = "foaf:mbox <";
    const auto at = line.find (key);
    if (at == std::string::npos || line.compare (at + key.size(), 7, "mailto:") == 0)
        return line;
    return line.substr (0, at + key.size()) + "mailto:" + line.substr (at + key.size());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zolva-lv2-metadata BUNDLE/dsp.ttl\n";
        return 2;
    }

    std::ifstream in (argv[1]);
    if (! in)
    {
        std::cerr << "zolva-lv2-metadata: cannot read " << argv[1] << "\n";
        return 1;
    }

    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    // A parameter's block starts with its subject, then "a lv2:Parameter ;"; the unit goes next,
    // once, so running again changes nothing.
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        out << withMailto (lines[i]) << "\n";
        if (i > 0 && lines[i] == "\ta lv2:Parameter ;")
            if (const auto unit = unitLineFor (lines[i - 1]); ! unit.empty() && (i + 1 >= lines.size() || lines[i + 1] != unit))
                out << unit << "\n";
    }

    std::ofstream file (argv[1], std::ios::trunc);
    file << out.str();
    if (! file)
    {
        std::cerr << "zolva-lv2-metadata: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
