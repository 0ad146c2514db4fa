/*
 * Tests the message-box services. A headless service answers each box from a queue, or else with
 * the box's default button, records every box it shows, and writes a tab-separated dump when
 * MW_UI_DUMP names a file. The tests also check the per-language words for buttons and the window
 * menu, and how MessageBoxes() picks the process-wide service from MW_HEADLESS, a test override
 * and a registered interactive service. Environment changes go through EnvGuard, and dump files go
 * in a scratch directory.
 */
#include "platform/message_box.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/controls.hpp"
#include "platform/system_words.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "platform/ui_dump.hpp"
#include "support/env_guard.hpp"
#include "support/test_env.hpp"

namespace mw::platform {
namespace {

// With no answers queued, each box returns its default button; a DefButton beyond the box's
// buttons falls back to the first, so Ok|DefButton2 gives Ok and YesNo|DefButton3 gives Yes, and
// icon flags do not change the answer.
TEST(HeadlessMessageBoxes, DefaultButtonAnswersWhenNoAnswerIsQueued) {
    struct Case {
        uint32_t type;
        int result;
    };
    const Case cases[] = {
        {mb::Ok, idc::Ok},
        {mb::Ok | mb::DefButton2, idc::Ok},  // a default the box lacks: the first
        {mb::OkCancel, idc::Ok},
        {mb::OkCancel | mb::DefButton2, idc::Cancel},
        {mb::AbortRetryIgnore, idc::Abort},
        {mb::AbortRetryIgnore | mb::DefButton2, idc::Retry},
        {mb::AbortRetryIgnore | mb::DefButton3, idc::Ignore},
        {mb::YesNoCancel | mb::IconQuestion, idc::Yes},
        {mb::YesNoCancel | mb::DefButton3, idc::Cancel},
        {mb::YesNo, idc::Yes},
        {mb::YesNo | mb::DefButton2, idc::No},
        {mb::YesNo | mb::DefButton3, idc::Yes},
        {mb::RetryCancel | mb::IconExclamation, idc::Retry},
        {mb::RetryCancel | mb::DefButton2, idc::Cancel},
    };
    HeadlessMessageBoxes boxes;
    for (const Case& c : cases) {
        EXPECT_EQ(boxes.Show(nullptr, "t", "c", c.type), c.result) << std::hex << c.type;
    }
    // Every call is recorded in shown, one entry per case.
    EXPECT_EQ(boxes.shown.size(), std::size(cases));
}

TEST(HeadlessMessageBoxes, RecordsAndAnswersInOrder) {
    HeadlessMessageBoxes boxes;
    // Answers are consumed front to back; the fourth call finds the queue empty and gets the
    // default-button answer, Retry for this type.
    boxes.answers = {idc::Retry, idc::Retry, idc::Cancel};
    EXPECT_EQ(boxes.Show(nullptr, "close it", "Title", 0x35), idc::Retry);
    EXPECT_EQ(boxes.Show(nullptr, "close it", "Title", 0x35), idc::Retry);
    EXPECT_EQ(boxes.Show(nullptr, "close it", "Title", 0x35), idc::Cancel);
    EXPECT_EQ(boxes.Show(nullptr, "close it", "Title", 0x35), idc::Retry);  // queue empty
    ASSERT_EQ(boxes.shown.size(), 4u);
    // Each record keeps the text, caption and type exactly as passed.
    EXPECT_EQ(boxes.shown[2].text, "close it");
    EXPECT_EQ(boxes.shown[2].caption, "Title");
    EXPECT_EQ(boxes.shown[2].type, 0x35u);
}

TEST(HeadlessMessageBoxes, DumpsWhatItShowsWhenAsked) {
    mwtest::ScratchDir dir;
    mwtest::EnvGuard env;
    env.Set("MW_UI_DUMP", dir / "dump.txt");
    env.Set("LC_ALL", "C");  // the buttons' words follow the user's language
    HeadlessMessageBoxes boxes;
    // RtlReading puts the rtl flag on the static text, and the icon sits at 194, that is
    // 240-14-32, where the box without it places its icon at 14.
    boxes.Show(nullptr, "Line 1\r\nLine\t2 \\ end", "Cap", 0x124 | mb::RtlReading);
    boxes.Show(nullptr, "Second", "Cap 2", 0);
    boxes.Show(nullptr, "Initialization Error", "", 0x12010);
    // The same box as the real one, laid out with the headless metrics.
    EXPECT_EQ(mwtest::ReadFile(dir / "dump.txt"),
              "window\tMessageBox\tCap\t0\t0\t240\t108\n"
              "control\tIcon\t20\tquestion\t194\t14\t32\t32\t\n"
              "control\tStatic\t65535\tLine 1\\r\\nLine\\t2 \\\\ end\t116\t17\t66\t26\trtl\n"
              "control\tButton\t6\tYes\t42\t70\t88\t28\t\n"
              "control\tButton\t7\tNo\t138\t70\t88\t28\tdefault,focus\n"
              "end\n"
              "window\tMessageBox\tCap 2\t0\t0\t240\t89\n"
              "control\tStatic\t65535\tSecond\t14\t14\t36\t13\t\n"
              "control\tButton\t1\tOK\t138\t51\t88\t28\tdefault,focus\n"
              "end\n"
              "window\tMessageBox\tError\t0\t0\t240\t108\n"
              "control\tIcon\t20\terror\t14\t14\t32\t32\t\n"
              "control\tStatic\t65535\tInitialization Error\t58\t23\t117\t13\t\n"
              "control\tButton\t1\tOK\t138\t70\t88\t28\tdefault,focus\n"
              "end\n");
    // The dump showed Error as the title, but the record keeps the empty caption that was passed.
    EXPECT_EQ(boxes.shown.at(2).caption, "");
}

// The buttons are the system's: worded in the user's language (the
// session's locale), as the system's own boxes are, not always in English.
TEST(HeadlessMessageBoxes, ButtonsSpeakTheUsersLanguage) {
    struct Case {
        const char* locale;
        uint32_t type;
        std::vector<std::string> buttons;  // as the dump shows them
    };
    // A locale the word tables lack, such as sw_KE, falls back to English.
    const Case cases[] = {
        {"C", mb::YesNo, {"Yes", "No"}},
        {"de_DE.UTF-8", mb::YesNo, {"Ja", "Nein"}},
        {"fr_FR.UTF-8", mb::YesNoCancel, {"Oui", "Non", "Annuler"}},
        {"es_ES.UTF-8", mb::OkCancel, {"Aceptar", "Cancelar"}},
        {"pt_PT.UTF-8", mb::RetryCancel, {"Tentar novamente", "Cancelar"}},
        {"el_GR.UTF-8", mb::YesNo, {"Ναι", "Όχι"}},
        {"ja_JP.UTF-8", mb::YesNo, {"はい(Y)", "いいえ(N)"}},
        {"tr_TR.UTF-8", mb::Ok, {"Tamam"}},
        {"sw_KE.UTF-8", mb::YesNo, {"Yes", "No"}},  // not one of ours: English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Each locale gets its own scratch file and environment, so every dump holds only that
        // locale's box.
        mwtest::ScratchDir dir;
        mwtest::EnvGuard env;
        env.Set("MW_UI_DUMP", dir / "dump.txt");
        env.Set("LC_ALL", c.locale);
        HeadlessMessageBoxes boxes;
        boxes.Show(nullptr, "Text", "Caption", c.type);
        std::vector<std::string> shown;
        std::istringstream dump(mwtest::ReadFile(dir / "dump.txt"));
        for (std::string line; std::getline(dump, line);) {
            // Keeps the lines that start with the 15-character button prefix; in a line such as
            // control, Button, 6, Yes, the tab after the id is at 16, so the text starts at 17 and
            // runs to the next tab, giving Yes.
            if (line.rfind("control\tButton\t", 0) != 0) continue;
            const std::size_t text = line.find('\t', 15) + 1;
            shown.push_back(line.substr(text, line.find('\t', text) - text));
        }
        EXPECT_EQ(shown, c.buttons);
    }
}

// Every language of the installer has its own words for every button.
TEST(SystemWords, EveryLanguageWordsEveryButton) {
    // Twenty language ids, each needing a non-empty label for all seven buttons; 1033 is the one
    // id exempt from the not-English checks, and id 0 gives the English Retry label.
    const uint16_t languages[] = {1036, 1033, 1031, 3082, 2070, 1043, 1030, 1055, 1026, 1048,
                                  2052, 1040, 1029, 1044, 1032, 1045, 1037, 1066, 1041, 1038};
    for (uint16_t langId : languages) {
        for (BoxButton b : {BoxButton::Ok, BoxButton::Cancel, BoxButton::Abort, BoxButton::Retry,
                            BoxButton::Ignore, BoxButton::Yes, BoxButton::No}) {
            EXPECT_FALSE(BoxButtonLabel(b, langId).empty()) << langId;
        }
        if (langId != 1033) {
            EXPECT_NE(BoxButtonLabel(BoxButton::Yes, langId), "&Yes") << langId;
            EXPECT_NE(BoxButtonLabel(BoxButton::Cancel, langId), "Cancel") << langId;
        }
    }
    EXPECT_EQ(BoxButtonLabel(BoxButton::Retry, 0), "&Retry");
}

// The window menu's items as well, and only for the commands it offers.
TEST(SystemWords, EveryLanguageWordsTheWindowMenu) {
    // The same ids without 1033; for each, the Minimize and Restore texts must differ from the
    // English ones and from each other.
    const uint16_t languages[] = {1036, 1031, 3082, 2070, 1043, 1030, 1055, 1026, 1048, 2052,
                                  1040, 1029, 1044, 1032, 1045, 1037, 1066, 1041, 1038};
    for (uint16_t langId : languages) {
        EXPECT_NE(SystemMenuText(sc::Minimize, langId), "Mi&nimize") << langId;
        EXPECT_NE(SystemMenuText(sc::Restore, langId), "&Restore") << langId;
        EXPECT_NE(SystemMenuText(sc::Minimize, langId), SystemMenuText(sc::Restore, langId));
    }
    EXPECT_EQ(SystemMenuText(sc::Minimize, 1033), "Mi&nimize");
    EXPECT_EQ(SystemMenuText(sc::Restore, 0), "&Restore");
    // SystemMenuText returns an empty string for sc::Close, a command the window menu does not
    // word, even for a listed language.
    EXPECT_EQ(SystemMenuText(sc::Close, 1036), "");
}

TEST(MessageBoxes, ProcessWideServiceFollowsTheEnvironmentAndTests) {
    mwtest::EnvGuard env;
    env.Set("MW_HEADLESS", "1");
    // With MW_HEADLESS set to 1, MessageBoxes() returns a headless service.
    auto* headless = dynamic_cast<HeadlessMessageBoxes*>(&MessageBoxes());
    ASSERT_NE(headless, nullptr);
    HeadlessMessageBoxes mine;
    {
        // ScopedForTesting installs mine through the setter for its scope only; afterwards the
        // earlier headless service is returned again.
        const ScopedForTesting boxes(&SetMessageBoxesForTesting, &mine);
        EXPECT_EQ(&MessageBoxes(), &mine);
    }
    EXPECT_EQ(&MessageBoxes(), headless);
    // Not asked for: the installed user interface's boxes, and without one
    // (a program that has none) a headless service that echoes what it shows.
    env.Set("MW_HEADLESS", "0");
    HeadlessMessageBoxes interactive;
    SetInteractiveMessageBoxes(&interactive);
    EXPECT_EQ(&MessageBoxes(), &interactive);
    // With no interactive service registered, the fallback is a second headless instance, distinct
    // from the MW_HEADLESS one, with its echo flag set.
    SetInteractiveMessageBoxes(nullptr);
    auto* fallback = dynamic_cast<HeadlessMessageBoxes*>(&MessageBoxes());
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(fallback, headless);
    EXPECT_TRUE(fallback->echo);
}

TEST(MessageBoxes, ProcessWideHeadlessServiceTakesAnswersFromTheEnvironment) {
    // A fresh process, so that the service is created with this environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mwtest::EnvGuard env;
    env.Set("MW_HEADLESS", "1");
    // The listed answers are queued in order: the two RetryCancel boxes get 4 and then 2, and the
    // third finds the queue empty and takes its default, No for YesNo|DefButton2, printed as 7.
    env.Set("MW_MSGBOX_ANSWERS", "4,2");
    EXPECT_EXIT(
        {
            MessageBoxService& boxes = MessageBoxes();
            int a = boxes.Show(nullptr, "t", "c", mb::RetryCancel);
            int b = boxes.Show(nullptr, "t", "c", mb::RetryCancel);
            int c = boxes.Show(nullptr, "t", "c", mb::YesNo | mb::DefButton2);
            std::fprintf(stderr, "answers %d %d %d\n", a, b, c);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "answers 4 2 7");
}

}  // namespace
}  // namespace mw::platform
