// The detector and shape registry: every shape and detector by its type name,
// the default detector for an empty name, nothing for unknown names.
#include "inspection/pluginsmanager.h"

#include "inspection/customcircle.h"
#include "inspection/flawdetect.h"
#include "inspection/spotdetect.h"

#include "support/detectorfakes.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

using namespace detectortest;

namespace {

// The lists compare element by element, so changing the order of registration breaks this test
// just as dropping a type would.
TEST(PluginsManager, RegistersShapesAndDetectorsInOrder)
{
    PluginsManager registry;
    EXPECT_TRUE(registry.shapeTypes().isEmpty());
    EXPECT_TRUE(registry.processorNames().isEmpty());
    registry.loadPlugins();
    EXPECT_EQ(registry.shapeTypes(), (QStringList{"rect", "polygon", "circle"}));
    EXPECT_EQ(registry.processorNames(), (QStringList{"spot", "flaw", "ignore", "location"}));
    // The counts below stay at 3 and 4: filling an already filled registry must not append the
    // names again.
    registry.loadPlugins();  // a second fill registers nothing twice
    EXPECT_EQ(registry.shapeTypes().size(), 3);
    EXPECT_EQ(registry.processorNames().size(), 4);
}

TEST(PluginsManager, ProcessWideInstanceIsMadeAndFilledOnFirstUse)
{
    PluginsManager* registry = PluginsManager::getInstance();
    ASSERT_NE(registry, nullptr);
    // The static member is read only after getInstance has run, because that call creates the
    // object. The four names found below show that a caller needs no loadPlugins of its own on
    // this path.
    EXPECT_EQ(PluginsManager::instance, registry);
    EXPECT_EQ(PluginsManager::getInstance(), registry);
    EXPECT_EQ(registry->processorNames().size(), 4);
}

// One row pairs the name asked for with the name the made detector must report. The two differ
// only where a default applies or nothing is made.
struct ProcessorCase {
    const char* name;
    QString asked;
    QString made;  // empty: none
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name in
    // failures instead of the raw bytes of the struct.
    friend void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }
};

class ProcessorByNameTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorByNameTest, MakesANewDetectorByExactName)
{
    PluginsManager registry;
    registry.loadPlugins();
    std::unique_ptr<ProcessorInterface> p = registry.creatorNewProcessor(GetParam().asked);
    // An empty `made` selects the refusal path: factory and prototype lookup must both give null.
    // The return keeps the checks further down from dereferencing a null detector.
    if (GetParam().made.isEmpty()) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(registry.getProcessor(GetParam().asked), nullptr);
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), GetParam().made);
    // The prototype is looked up by `made`, not `asked`, because the "empty" row asks for "" and
    // receives a spot detector.
    EXPECT_NE(p.get(), registry.getProcessor(GetParam().made));  // a new object, not the prototype
}

// Names match by exact text: "Flaw" fails on case and " spot" on its leading blank. Only the empty
// name falls back, to "spot".
INSTANTIATE_TEST_SUITE_P(
    Names, ProcessorByNameTest,
    ::testing::Values(ProcessorCase{"spot", "spot", "spot"}, ProcessorCase{"flaw", "flaw", "flaw"},
                      ProcessorCase{"ignore", "ignore", "ignore"},
                      ProcessorCase{"location", "location", "location"},
                      ProcessorCase{"empty", "", "spot"}, ProcessorCase{"upperCase", "Flaw", ""},
                      ProcessorCase{"padded", " spot", ""}, ProcessorCase{"unknown", "edge", ""}),
    testsupport::CaseName());

TEST(PluginsManager, NewDetectorsHaveDefaultParametersNotThePrototypes)
{
    PluginsManager registry;
    registry.loadPlugins();
    ProcessorInterface* prototype = registry.getProcessor("flaw");
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(registry.getProcessor("flaw"), prototype);  // the same prototype every time
    QJsonArray changed{1, 2, 3};
    // The prototype now holds 1, 2, 3. If the factory cloned it, the new detectors would write
    // these numbers back instead of 45, 100, 3.
    prototype->initjs(changed);

    auto a = registry.creatorNewProcessor("flaw");
    auto b = registry.creatorNewProcessor("flaw");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    QJsonArray params;
    a->savejs(params);
    EXPECT_EQ(params, (QJsonArray{45, 100, 3}));
    // The reported name alone would not prove which class was built, so the concrete type is
    // checked too.
    EXPECT_NE(dynamic_cast<FlawDetect*>(a.get()), nullptr);
}

TEST(PluginsManager, EmptyRegistryMakesNothing)
{
    PluginsManager registry;
    // The fallback for an empty name also relies on registration: QString() gives a spot detector
    // after loadPlugins, but null here.
    for (const QString& name : {QString(), QString("spot"), QString("flaw")})
        EXPECT_EQ(registry.creatorNewProcessor(name), nullptr);
    EXPECT_EQ(registry.createNewRoi("rect", nullptr, {}), nullptr);
}

// `json` is the stored form handed to the registry, `imageRect` the working rectangle the finished
// region must report for it.
struct ShapeCase {
    const char* name;
    QJsonObject json;
    cv::Rect imageRect;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class ShapeByTypeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeByTypeTest, MakesARegionOnTheCameraFromItsStoredForm)
{
    FakeHub hub;
    // Locals are destroyed in reverse order, so the region goes before the camera it points to.
    FakeCamera camera;
    PluginsManager registry;
    registry.loadPlugins();
    const QJsonObject& json = GetParam().json;
    auto r = registry.createNewRoi(json.value("roi_type").toString(), &camera, json);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getRoiType(), json.value("roi_type").toString());
    EXPECT_EQ(r->getCamera(), &camera);
    // Step 1 and region 2 are the first two arguments of the form helpers in each row below.
    EXPECT_EQ(r->getDetectIndex(), 1);
    EXPECT_EQ(r->getRoiIndex(), 2);
    EXPECT_EQ(r->getImageRect(), GetParam().imageRect);
    EXPECT_EQ(r->getMask().size(), GetParam().imageRect.size());
    ASSERT_NE(r->getProcessor(), nullptr);
    EXPECT_EQ(r->getProcessor()->getName(), json.value("func_type").toString());
    QJsonArray params;
    r->getProcessor()->savejs(params);
    // Parameters must come back unchanged, so the rows use values the detectors keep as they are;
    // a location value below 4, for example, would be raised.
    EXPECT_EQ(params, json.value("func_params").toArray());
}

// The circle around (500, 400) with outer radius 50 starts at 450, 350 and is 2 x 50 wide and
// high. The polygon spans x 100 to 200 and y 100 to 180, giving 100 x 80: largest minus smallest
// coordinate, without adding one.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeByTypeTest,
    ::testing::Values(ShapeCase{"rect", rectRegion(1, 2, cv::Rect(10, 20, 100, 50), "spot", {1, 2, 3, 4}),
                                cv::Rect(10, 20, 100, 50)},
                      ShapeCase{"circle", circleRegion(1, 2, {500, 400}, 0, 50, "flaw", {45, 100, 3}),
                                cv::Rect(450, 350, 100, 100)},
                      ShapeCase{"polygon",
                                polygonRegion(1, 2, {{100, 100}, {200, 100}, {150, 180}}, "location", {12}),
                                cv::Rect(100, 100, 100, 80)},
                      ShapeCase{"ignore", rectRegion(1, 2, cv::Rect(10, 20, 30, 30), "ignore", {}),
                                cv::Rect(10, 20, 30, 30)}),
    testsupport::CaseName());

TEST(PluginsManager, UnknownShapeTypesMakeNothing)
{
    FakeCamera camera;
    PluginsManager registry;
    registry.loadPlugins();
    const QJsonObject json = rectRegion(0, 0, cv::Rect(10, 10, 20, 20), "spot");
    // The form is a valid rectangle in each round, so the null result comes from the type argument
    // alone. "Rect" shows that shape names are case-sensitive too.
    for (const QString& type : {QString(), QString("Rect"), QString("ellipse")})
        EXPECT_EQ(registry.createNewRoi(type, &camera, json), nullptr) << type.toStdString();
}

TEST(PluginsManager, EmptyDetectorNameGivesASpotRegion)
{
    FakeHub hub;
    FakeCamera camera;
    auto r = makeRegion(camera, rectRegion(0, 0, cv::Rect(10, 10, 20, 20), "", {5, 6, 7, 8}));
    ASSERT_NE(r, nullptr);
    auto* spot = dynamic_cast<SpotDetect*>(r->getProcessor());
    ASSERT_NE(spot, nullptr);
    // Checking the first and the last of 5, 6, 7, 8 shows that the parameters are read by position
    // and also reach a detector chosen by default.
    EXPECT_EQ(spot->minArea(), 5);
    EXPECT_EQ(spot->maxGray(), 8);
}

TEST(PluginsManager, UnknownDetectorNameLeavesTheRegionWithoutDetector)
{
    FakeHub hub;
    FakeCamera camera;
    auto r = makeRegion(camera, rectRegion(0, 0, cv::Rect(10, 10, 20, 20), "edge", {1}));
    // Unlike an unknown shape type, which makes nothing, an unknown detector name still gives a
    // region. It has no detector and answers false, so it cannot pass as good.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getProcessor(), nullptr);
    EXPECT_FALSE(r->isUsable());
    EXPECT_FALSE(r->getResult());
}

// Copies of a region for alarm images share its detector, which lives as
// long as the last of them (checked for leaks by the sanitizer build).
TEST(PluginsManager, SnapshotsShareTheDetector)
{
    FakeHub hub;
    FakeCamera camera;
    auto r = makeRegion(camera, circleRegion(0, 0, {100, 100}, 10, 40, "flaw"));
    ASSERT_NE(r, nullptr);
    // A weak pointer watches the detector without owning it. It must survive the reset of the live
    // region, since the copy still owns it, and expire once the copy goes as well.
    std::weak_ptr<ProcessorInterface> detector = r->sharedProcessor();
    std::unique_ptr<RoiInterface> copy = r->snapshotCopy();
    EXPECT_EQ(copy->getProcessor(), r->getProcessor());
    r.reset();
    EXPECT_FALSE(detector.expired());
    EXPECT_NE(dynamic_cast<CustomCircle*>(copy.get()), nullptr);
    copy.reset();
    EXPECT_TRUE(detector.expired());
}

}  // namespace
