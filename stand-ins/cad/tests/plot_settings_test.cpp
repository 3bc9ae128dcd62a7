// The plot catalogue, the settings validator and plot info validation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

using namespace cadhost;
using namespace cadhost::testing;
using ::testing::ElementsAre;

namespace {

using PS = AcDbPlotSettings;

// Checks plot configuration from the device list up to a complete plot info. Each test builds its
// own Host, and those that need the global plot manager or host services ask for them only
// afterwards. Two tables carry most of the work: a row holds a lambda that acts on a settings
// object and the status expected from the setter or from the final validation. Many statuses are
// written as plain numbers, so the same number links rows across both tables, such as 23 for a bad
// window.
TEST(Catalogue, ListsDevicesAndStyleTablesInCatalogueOrder) {
  Host host;
  AcPlPlotConfigManager* cm = acplPlotConfigManagerPtr();
  ASSERT_NE(cm, nullptr);
  AcArray<AcPlPlotConfigInfo> devices;
  ASSERT_TRUE(cm->getDevicesList(devices));
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(utf8(d.deviceName()));
  EXPECT_THAT(names, ElementsAre("None", "DWG To PDF.pc3", "Stand-in PDF Writer.pc3", "Zero Media Plotter.pc3"));
  EXPECT_FALSE(devices[0].canPlot());
  AcArray<AcString> styles;
  ASSERT_TRUE(cm->getStyleList(styles));
  ASSERT_EQ(styles.length(), 5);
  EXPECT_EQ(std::filesystem::path(styles[0].utf8Ptr()).filename(), "monochrome.ctb");
  EXPECT_TRUE(std::filesystem::path(styles[0].utf8Ptr()).is_absolute());
  EXPECT_STREQ(styles[4].utf8Ptr(), "Normal");
  // The rule names no status, and the same call on the same array succeeded just above, so the
  // rule alone accounts for the failure.
  host.faults().add({{"call", "getStyleList"}});
  EXPECT_FALSE(cm->getStyleList(styles));
}

// The width is a string where a number belongs. Constructing the Host must still succeed, because
// the error is read from its console: file name, then the JSON path down to the bad value, then a
// reason that the test leaves open.
TEST(Catalogue, ABadCatalogueNamesTheFileAndThePath) {
  const auto file = temp_root() / "bad.json";
  write_file(file, R"({"catalogue": 1, "devices": [{"name": "X", "media": [{"canonical": "M", "width": "wide", "height": 1}]}]})");
  HostOptions o;
  o.catalogue = file;
  Host host(o);
  EXPECT_THAT(host.consoleText(), ::testing::HasSubstr(file.string() + ": $.devices[0].media[0].width: "));
}

// A row whose check is not itself a status turns its finding into one: eOk when the condition
// holds, eInvalidMedia when it does not.
struct ValidatorCase {
  const char* name;
  std::function<Acad::ErrorStatus(AcDbPlotSettingsValidator*, PS*)> call;
  int status;
};

class Validator : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(Validator, FollowsItsRules) {
  Host host;
  PS ps(false);
  AcDbPlotSettingsValidator* v = acdbHostApplicationServices()->plotSettingsValidator();
  // Every row starts from this device with the A3 medium, so a row that leaves the medium alone is
  // still working with A3.
  ASSERT_EQ(v->setPlotCfgName(&ps, L"DWG To PDF.pc3", L"ISO_A3_(420.00_x_297.00_MM)"), 0);
  EXPECT_EQ(GetParam().call(v, &ps), GetParam().status);
}

// The last argument names each test after its row, so row names must be unique and use only
// characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, Validator,
    ::testing::Values(
        ValidatorCase{"UnknownDevice", [](auto* v, PS* ps) { return v->setPlotCfgName(ps, L"Nope.pc3"); }, 20},
        ValidatorCase{"MediumNotOffered",
                      [](auto* v, PS* ps) { return v->setPlotCfgName(ps, L"DWG To PDF.pc3", L"Letter_(8.50_x_11.00_Inches)"); }, 21},
        ValidatorCase{"NullMediumKeepsAnOfferedOne",
                      [](auto* v, PS* ps) {
                        // No medium is passed. The A3 set beforehand is offered by this same
                        // device, so it has to survive the call.
                        v->setPlotCfgName(ps, L"DWG To PDF.pc3");
                        const ACHAR* m = nullptr;
                        ps->getCanonicalMediaName(m);
                        return std::wstring(m) == L"ISO_A3_(420.00_x_297.00_MM)" ? Acad::eOk : Acad::eInvalidMedia;
                      },
                      0},
        ValidatorCase{"NullMediumTakesTheFirstOfAnotherDevice",
                      [](auto* v, PS* ps) {
                        // Here the device changes as well, so the earlier A3 choice must give way.
                        // The width is compared exactly, without a tolerance.
                        v->setPlotCfgName(ps, L"Stand-in PDF Writer.pc3");
                        double w = 0, h = 0;
                        ps->getPlotPaperSize(w, h);
                        return w == 215.9 ? Acad::eOk : Acad::eInvalidMedia;
                      },
                      0},
        ValidatorCase{"LocaleNameIsNotCanonical",
                      [](auto* v, PS* ps) { return v->setCanonicalMediaName(ps, L"ISO A3 (420.00 x 297.00 mm)"); }, 21},
        ValidatorCase{"LocaleName",
                      [](auto* v, PS* ps) {
                        AcString loc;
                        auto es = v->getLocaleMediaName(ps, L"ISO_A4_(210.00_x_297.00_MM)", loc);
                        return es == 0 && loc == L"ISO A4 (210.00 x 297.00 mm)" ? Acad::eOk : Acad::eInvalidMedia;
                      },
                      0},
        ValidatorCase{"NoneHasNoMedia",
                      [](auto* v, PS* ps) {
                        v->setPlotCfgName(ps, L"None");
                        AcArray<AcString> names;
                        v->canonicalMediaNameList(ps, names);
                        double w = 0, h = 0;
                        // Two facts share one result. If the list still holds names, the row
                        // returns eOk and misses the expected 21; only with an empty list does the
                        // paper size call supply the status.
                        return names.isEmpty() ? ps->getPlotPaperSize(w, h) : Acad::eOk;
                      },
                      21},
        ValidatorCase{"EmptyWindow", [](auto* v, PS* ps) { return v->setPlotWindowArea(ps, 0, 0, 0, 10); }, 23},
        ValidatorCase{"NonFiniteWindow", [](auto* v, PS* ps) { return v->setPlotWindowArea(ps, 0, 0, NAN, 10); }, 23},
        ValidatorCase{"Pixels", [](auto* v, PS* ps) { return v->setPlotPaperUnits(ps, PS::kPixels); }, 3},
        ValidatorCase{"LayoutTypeOnModelSettings",
                      [](auto* v, PS*) {
                        // The shared settings were built with false, so this row makes its own
                        // model settings and ignores the ones passed in.
                        PS model(true);
                        return v->setPlotType(&model, PS::kLayout);
                      },
                      3},
        ValidatorCase{"StyleTableByFileName", [](auto* v, PS* ps) { return v->setCurrentStyleSheet(ps, L"C:\\x\\MONOCHROME.ctb"); }, 0},
        ValidatorCase{"NormalNeverPasses", [](auto* v, PS* ps) { return v->setCurrentStyleSheet(ps, L"Normal"); }, 22},
        ValidatorCase{"UnknownStyleTable", [](auto* v, PS* ps) { return v->setCurrentStyleSheet(ps, L"acad.ctb"); }, 22},
        ValidatorCase{"BadRotation",
                      [](auto* v, PS* ps) { return v->setPlotRotation(ps, static_cast<PS::PlotRotation>(4)); }, 3},
        ValidatorCase{"ZeroScale", [](auto* v, PS* ps) { return v->setCustomPrintScale(ps, 1, 0); }, 3},
        ValidatorCase{"NullSettings", [](auto* v, PS*) { return v->setPlotCentered(nullptr, true); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are ordinary; the 21 comes straight from the rule's status field.
TEST(Validator, AFaultRuleFailsTheSetterItNames) {
  Host host;
  host.faults().add({{"call", "setPlotOrigin"}, {"status", 21}});
  PS ps(true);
  EXPECT_EQ(acdbHostApplicationServices()->plotSettingsValidator()->setPlotOrigin(&ps, 1, 2), 21);
}

TEST(Validator, ALayoutNotOpenForWriteGives9) {
  Host host;
  auto d = host.open(fixture("titleblock.dwg"));
  AcDbLayoutManager* lm = acdbHostApplicationServices()->layoutManager();
  AcDbLayout* layout = nullptr;
  ASSERT_EQ(acdbOpenObject(layout, lm->findLayoutNamed(L"A4 Portrait", host.document(d.value())->database()), AcDb::kForRead), 0);
  AcDbPlotSettingsValidator* v = acdbHostApplicationServices()->plotSettingsValidator();
  EXPECT_EQ(v->setPlotRotation(layout, PS::k90degrees), Acad::eNotOpenForWrite);
  // This upgrades the open that already exists, so the single close below balances the single
  // acdbOpenObject above.
  ASSERT_EQ(layout->upgradeOpen(), 0);
  EXPECT_EQ(v->setPlotRotation(layout, PS::k90degrees), 0);
  layout->close();
  EXPECT_TRUE(host.documents()[0]["modified"].get<bool>());
}

// The layout name is UTF-8 and is widened before the lookup. A null change gives an empty
// function, which the test skips.
struct InfoCase {
  const char* name;
  const char* layout;
  std::function<void(AcDbPlotSettingsValidator*, PS*)> change;
  int status;
};
class InfoValidation : public ::testing::TestWithParam<InfoCase> {};
TEST_P(InfoValidation, ChecksInOrder) {
  Host host;
  auto d = host.open(fixture("titleblock.dwg"));
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbObjectId layoutId = acdbHostApplicationServices()->layoutManager()->findLayoutNamed(
      AcString::fromUtf8(GetParam().layout).kwszPtr(), db);
  AcDbLayout* layout = nullptr;
  ASSERT_EQ(acdbOpenObject(layout, layoutId, AcDb::kForRead), 0);
  // The settings must be of the same kind, model or paper, as the layout they are copied from.
  PS ps(layout->modelType());
  ps.copyFrom(layout);
  // The layout is needed only for the copy. The row's change then works on ps, so no write access
  // to the drawing is required.
  layout->close();
  if (GetParam().change) GetParam().change(acdbHostApplicationServices()->plotSettingsValidator(), &ps);
  AcPlPlotInfo info;
  info.setLayout(layoutId);
  // ps is declared before info and therefore outlives it, which keeps this pointer valid
  // throughout validation.
  info.setOverrideSettings(&ps);
  AcPlPlotInfoValidator validator;
  validator.setMediaMatchingPolicy(AcPlPlotInfoValidator::kMatchEnabled);
  EXPECT_EQ(validator.validate(info), GetParam().status);
  // The flag has to agree with the status, so a failed validation must not leave the info marked
  // as validated.
  EXPECT_EQ(info.isValidated(), GetParam().status == 0);
}
// The row for the layout "..." changes nothing, so its 25 comes from the settings stored in the
// drawing, while "NoneCannotPlot" reaches the same 25 through an override. "WindowWithoutArea"
// selects the window type without setting an area and gets the 23 that an empty window gets from
// the setter.
INSTANTIATE_TEST_SUITE_P(
    Table, InfoValidation,
    ::testing::Values(
        InfoCase{"PageSetupOfTheLayout", "A1: Plan/Section", nullptr, 0},
        InfoCase{"NoneCannotPlot", "A1: Plan/Section", [](auto* v, PS* ps) { v->setPlotCfgName(ps, L"None"); }, 25},
        InfoCase{"PageSetupNamingNone", "...", nullptr, 25},
        InfoCase{"WindowWithoutArea", "A1: Plan/Section", [](auto* v, PS* ps) { v->setPlotType(ps, PS::kWindow); }, 23},
        InfoCase{"ModelDisplayPlot", "Model",
                 [](auto* v, PS* ps) { v->setPlotCfgName(ps, L"DWG To PDF.pc3", L"ISO_A4_(210.00_x_297.00_MM)"); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The info is validated as constructed, with neither a layout nor settings given to it.
TEST(InfoValidation, ALayoutOfAClosedDrawingIsNotValid) {
  Host host;
  AcPlPlotInfo info;
  AcPlPlotInfoValidator validator;
  EXPECT_EQ(validator.validate(info), Acad::eInvalidPlotInfo);
}

}  // namespace
