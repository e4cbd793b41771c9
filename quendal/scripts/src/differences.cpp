/*
 * Formats one parameter's expected and operating values as an indented text block for a difference
 * report. printBlock writes the command tag, the object name and the parameter tag, then calls
 * printValue twice, first for the expected and then for the operating value. The printValue
 * specialisations and the alarm variant differ just in layout: single values stay on the label's
 * line, while pairs and lists continue on deeper indented lines below it. Nothing is compared
 * here; both values are printed as they are held.
 */
#include "scripts/differences.h"

#include <sstream>

#include "platform/ui/strings.h"
#include "resource.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

std::ostream& CBaseParameterDiff::printBlock(std::ostream& out) const {
  out << m_commandTag << " : " << m_objectName << "\n\n";
  out << "    " << ScriptText::text(IDS_DIFF_PARAMETER) << ' ' << m_parameterTag << '\n';
  printValue(out, ScriptText::text(IDS_DIFF_EXPECTED), true);
  printValue(out, ScriptText::text(IDS_DIFF_OPERATING), false);
  out << '\n';
  return out;
}

std::string CBaseParameterDiff::describe() const {
  std::ostringstream s;
  PrintTo(s);
  return s.str();
}

template <>
void CParameterDiffOf<CParameterString>::printValue(std::ostream& out, const std::string& label, bool expected) const {
  std::string v = (expected ? m_expected : m_operating).GetValue();
  // An empty parent is shown by its keyword, so that the line does not end after the label.
  if (v.empty() && m_parameterTag == "behind") v = "the_internet";
  out << "     " << label << ' ' << v << '\n';
}

template <>
void CParameterDiffOf<CParameterInt>::printValue(std::ostream& out, const std::string& label, bool expected) const {
  out << "     " << label << ' ' << (expected ? m_expected : m_operating).GetValue() << '\n';
}

template <>
void CParameterDiffOf<CParameterDoubleInt>::printValue(std::ostream& out, const std::string& label,
                                                       bool expected) const {
  const auto& p = expected ? m_expected : m_operating;
  out << "     " << label << " \n";
  out << "        " << p.GetFirst() << '\n';
  out << "        " << p.GetSecond() << '\n';
}

template <>
void CParameterDiffOf<CParameterStringList>::printValue(std::ostream& out, const std::string& label,
                                                        bool expected) const {
  out << "     " << label << " \n";
  for (const auto& s : (expected ? m_expected : m_operating).GetValues()) out << "          " << s << '\n';
}

template <>
void CParameterDiffOf<CParameterStringIntList>::printValue(std::ostream& out, const std::string& label,
                                                           bool expected) const {
  const auto& p = expected ? m_expected : m_operating;
  // The text shares the label's line; the ports follow, one to a line.
  out << "     " << label << ' ' << ' ' << p.GetText() << '\n';
  for (int port : p.GetValues()) out << "          " << port << '\n';
}

void CAlarmParameterDiff::printValue(std::ostream& out, const std::string& label, bool expected) const {
  const auto& p = expected ? m_expected : m_operating;
  out << "     " << label << " \n";
  out << "        threshold : " << p.GetFirst() << '\n';
  // The second number is a period and is printed as its keyword, not as a figure.
  out << "        period    : " << FormatPeriodKeyword(p.GetSecond()) << '\n';
}

// These stand after the specialisations, since a member must be specialised before a use that
// would instantiate it.
template class CParameterDiffOf<CParameterString>;
template class CParameterDiffOf<CParameterInt>;
template class CParameterDiffOf<CParameterDoubleInt>;
template class CParameterDiffOf<CParameterStringList>;
template class CParameterDiffOf<CParameterStringIntList>;
