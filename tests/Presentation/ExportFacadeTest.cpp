#include "Presentation/ExportFacade.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "support/RunAsync.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using ExportFacadeTest = test::FacadeTest<ExportFacade>;

TEST_F(ExportFacadeTest, theWordChipSavesTheAnswerWhereTheSaveDialogSays)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString proposed;
    facade.setWordFileLocation([&](const QString &name) -> std::optional<QString> {
        proposed = name;
        return folder.filePath(u"Answer.docx"_s);
    });
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Ship in March."_s);
    facade.exportAnswerAsWordFile();
    ASSERT_TRUE(test::waitUntil([&] { return store.assistant().answerActionResult.value().has_value(); }));
    EXPECT_EQ(store.assistant().answerActionResult.value(), u"Saved Answer.docx."_s);
    EXPECT_TRUE(proposed.endsWith(u".docx"_s));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"Answer.docx"_s)));
}

} // namespace

} // namespace VELMORA_UNITY_ID
