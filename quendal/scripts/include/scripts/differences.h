#pragma once
// A parameter with an expected value from one command and a different operating value from another
// command of the same object, printed as a text block for reports.
#include <ostream>
#include <string>

#include "scripts/parameters.h"

class CBaseParameterDiff {
 public:
  CBaseParameterDiff(std::string commandTag, std::string objectName, std::string parameterTag)
      : m_commandTag(std::move(commandTag)), m_objectName(std::move(objectName)), m_parameterTag(std::move(parameterTag)) {}
  virtual ~CBaseParameterDiff() = default;
  virtual std::ostream& PrintTo(std::ostream& out) const { return out; }
  virtual std::string GetDescription() const { return {}; }

 protected:
  // The heading lines, the two value parts and the closing empty line.
  std::ostream& printBlock(std::ostream& out) const;
  virtual void printValue(std::ostream& out, const std::string& label, bool expected) const = 0;
  std::string describe() const;

  std::string m_commandTag, m_objectName, m_parameterTag;
};

template <typename Param>
class CParameterDiffOf : public CBaseParameterDiff {
 public:
  using CBaseParameterDiff::CBaseParameterDiff;
  std::ostream& PrintTo(std::ostream& out) const override { return printBlock(out); }
  std::string GetDescription() const override { return describe(); }
  Param m_expected{1};
  Param m_operating{1};

 protected:
  void printValue(std::ostream& out, const std::string& label, bool expected) const override;
};

class CStringParameterDiff : public CParameterDiffOf<CParameterString> {
 public:
  using CParameterDiffOf::CParameterDiffOf;
};
class CIntParameterDiff : public CParameterDiffOf<CParameterInt> {
 public:
  using CParameterDiffOf::CParameterDiffOf;
};
class CDoubleIntParameterDiff : public CParameterDiffOf<CParameterDoubleInt> {
 public:
  using CParameterDiffOf::CParameterDiffOf;
};
class CStringListParameterDiff : public CParameterDiffOf<CParameterStringList> {
 public:
  using CParameterDiffOf::CParameterDiffOf;
};
class CPortListParameterDiff : public CParameterDiffOf<CParameterStringIntList> {
 public:
  using CParameterDiffOf::CParameterDiffOf;
};

// Threshold and period in seconds, the period printed as its keyword.
class CAlarmParameterDiff : public CBaseParameterDiff {
 public:
  using CBaseParameterDiff::CBaseParameterDiff;
  std::ostream& PrintTo(std::ostream& out) const override { return printBlock(out); }
  std::string GetDescription() const override { return describe(); }
  CParameterDoubleInt m_expected{1};
  CParameterDoubleInt m_operating{1};

 protected:
  void printValue(std::ostream& out, const std::string& label, bool expected) const override;
};
