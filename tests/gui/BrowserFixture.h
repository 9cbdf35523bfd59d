// What the browser's tests share: the fixed drive G: on a fresh temporary
// directory, which holds the test's tree and nothing else, a network drive E:
// on another one and two drives the browser must not offer (D: removable,
// F: a CD), besides C:, which stays the system's drive (on Windows the other
// four are the scratch drives of scripts/windows-test: C: is Windows' own
// there and never empty), plus small helpers to find, click and read nodes.
// Every test maps the same letters, so the process-wide drive mask, which is
// computed once, holds for all of them.
#pragma once
#include <gtest/gtest.h>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>
#include "dirbrowser/CCreateDir.h"
#include "dirbrowser/CDlgDirectory.h"
#include "os/Os.h"
#include "support/ExtraDrive.h"
#include "support/QtTestApp.h"
#include "support/TempDrive.h"

// A click on a node of a tree as the mouse makes it. A double click is a
// whole click followed by the second press: QTest's double click alone
// carries no press, and the tree acts only on a double click of the node
// that was pressed.
inline void ClickNode(QTreeWidget* tree, QTreeWidgetItem* node, bool twice = false) {
    ASSERT_NE(node, nullptr);
    tree->scrollToItem(node);
    const QRect rect = tree->visualItemRect(node);
    ASSERT_FALSE(rect.isEmpty()) << "node not visible";
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    if (twice) QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        drive.MapAs('G', DriveKind::Fixed);
        networkDrive = std::make_unique<ExtraDrive>('E');
        networkRoot = networkDrive->Root();
        networkDrive->MapAs('D', DriveKind::Removable);
        networkDrive->MapAs('E', DriveKind::Remote);
        networkDrive->MapAs('F', DriveKind::CdRom);
        OsQuitExpanding = 0;
    }
    void TearDown() override {
        dlg.reset();
        networkDrive.reset();
    }

    // A browser as DlgDirectorySelect sets it up, shown (which fills the tree)
    // but not modal, so the test can go on driving it.
    TDlgDirectory& Open(const std::string& currentPath, uint32_t mode = DLG_DIR_MODE_DIRS,
                        const char* fileMask = "*.*") {
        dlg = std::make_unique<TDlgDirectory>();
        request.Mode = mode;
        dlg->Request = &request;
        dlg->Mode = mode;
        dlg->FileMask = fileMask;
        dlg->CurrentPath = currentPath;
        dlg->show();
        QCoreApplication::processEvents();
        return *dlg;
    }

    QTreeWidgetItem* DriveNode() const { return dlg->Tv->topLevelItem(0); }

    // The node reached from the drive node through the given texts
    // ("Exports/Run1"); null when a step is missing.
    QTreeWidgetItem* Node(const QString& texts) const {
        QTreeWidgetItem* node = DriveNode();
        for (const QString& text : texts.split(u'/', Qt::SkipEmptyParts)) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; node && i < node->childCount() && !next; ++i)
                if (node->child(i)->text(0) == text) next = node->child(i);
            node = next;
        }
        return node;
    }

    static QStringList Texts(const QTreeWidgetItem* node) {
        QStringList texts;
        for (int i = 0; node && i < node->childCount(); ++i)
            texts << node->child(i)->text(0);
        return texts;
    }

    // A mouse click (or double click) on a node, as the operator makes it.
    void Click(QTreeWidgetItem* node, bool twice = false) const { ClickNode(dlg->Tv, node, twice); }

    TempDrive systemDrive; // C:, mapped first: it clears the drive table elsewhere than Windows
    ExtraDrive drive{'G'};
    std::unique_ptr<ExtraDrive> networkDrive;
    std::string networkRoot; // host directory of E: (and elsewhere than Windows of D: and F:)
    DlgDirectoryParams request{};
    std::unique_ptr<TDlgDirectory> dlg;
};
