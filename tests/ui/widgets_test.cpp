// The image buttons, the lamp and the credits panel: their drawing steps are
// checked through a recording device context, their state rules on real
// controls of the main dialog's template.
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "hostnet/network_params.h"
#include "platform/iphlp/backend.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/ui/contrast.h"
#include "platform/ui/message_box.h"
#include "platform/ui/recording_dc.h"
#include "resources/resource.h"
#include "resources/version.h"
#include "tests/ui/ui_test_env.h"
#include "ui/widgets/credits_ctrl.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/indicator_button.h"

using namespace os;

namespace {

RecordingDC CaptionOf60() {
  RecordingDC dc;
  dc.SetMeasure([](const std::string&, const CFont*) { return SIZE{60, 13}; });
  return dc;
}

// ---- CIconButton ----

TEST(IconButtonTest, MainWindowGeometryPutsIconAt17x6AndCaption24PixelsRightOfCentre) {
  CIconButton button;
  button.SetNormalIcon(IDI_OPEN_WEB, 32, 8);
  button.SetDisabledIcon(IDI_OPEN_WEB, 32, 8);
  ASSERT_NE(button.NormalIcon(), nullptr);
  RecordingDC dc = CaptionOf60();
  const RECT r{0, 0, 134, 44};
  button.DrawFace(dc, r, 0, "&Open Web");

  const auto icons = dc.CallsOf(DrawCall::Icon);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].rect, (RECT{17, 6, 49, 38}));
  EXPECT_EQ(icons[0].icon, button.NormalIcon());
  const auto texts = dc.CallsOf(DrawCall::Text);
  ASSERT_EQ(texts.size(), 1u);
  // Centred in R moved right by 24: its centre lies 24 pixels right of the button's.
  EXPECT_EQ((texts[0].rect.left + texts[0].rect.right) / 2 - r.Width() / 2, 24);
  EXPECT_EQ(texts[0].flags, 37u);
  EXPECT_EQ(texts[0].color, GetSysColor(COLOR_BTNTEXT));
  // Face first, raised edge last, both on the unmoved R.
  EXPECT_EQ(dc.Calls().front().kind, DrawCall::Fill);
  EXPECT_EQ(dc.Calls().front().color, GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(dc.Calls().back().kind, DrawCall::Edge);
  EXPECT_EQ(dc.Calls().back().rect, r);
  EXPECT_EQ(dc.Calls().back().flags, (5u << 16) | 15u);
}

TEST(IconButtonTest, EachLookShiftsCaptionAndIconAsDrawn) {
  struct Case {
    const char* name;
    bool icons;
    UINT state;
    std::vector<RECT> textRects;
    std::vector<COLORREF> textColors;  // empty: not checked
    std::vector<POINT> iconAt;
  };
  const COLORREF light = GetSysColor(COLOR_3DLIGHT);
  const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
  const std::vector<Case> cases = {
      {"pressed with icon", true, ODS_SELECTED, {{25, 1, 159, 45}}, {}, {{18, 7}}},
      {"disabled with icon",
       true,
       ODS_DISABLED | ODS_SELECTED,
       {{25, 0, 159, 44}, {24, 0, 158, 44}},
       {light, grey},
       {{17, 6}}},
      {"normal without icon", false, 0, {{0, 0, 134, 44}}, {GetSysColor(COLOR_BTNTEXT)}, {}},
      {"pressed without icon", false, ODS_SELECTED, {{1, 1, 135, 45}}, {}, {}},
      {"disabled without icon",
       false,
       ODS_DISABLED,
       {{1, 0, 135, 44}, {0, 0, 134, 44}},
       {light, grey},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CIconButton button;
    if (c.icons) {
      button.SetNormalIcon(IDI_REFRESH, 32, 8);
      button.SetDisabledIcon(IDI_EXIT, 32, 8);
    }
    RecordingDC dc = CaptionOf60();
    button.DrawFace(dc, {0, 0, 134, 44}, c.state, "&Refresh");
    const auto texts = dc.CallsOf(DrawCall::Text);
    ASSERT_EQ(texts.size(), c.textRects.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].rect, c.textRects[i]) << i;
      if (!c.textColors.empty()) {
        EXPECT_EQ(texts[i].color, c.textColors[i]) << i;
      }
    }
    const auto icons = dc.CallsOf(DrawCall::Icon);
    ASSERT_EQ(icons.size(), c.iconAt.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_EQ(icons[i].rect.left, c.iconAt[i].x);
      EXPECT_EQ(icons[i].rect.top, c.iconAt[i].y);
      // The disabled look shows the disabled icon, never the normal one.
      EXPECT_EQ(icons[i].icon,
                (c.state & ODS_DISABLED) ? button.DisabledIcon() : button.NormalIcon());
    }
    // Whatever the look, the edge is drawn on the unmoved rectangle.
    EXPECT_EQ(dc.Calls().back().rect, (RECT{0, 0, 134, 44}));
  }
}

// With the focus, whatever the look, the mark comes last, inside the raised
// edge and clear of the icon; without it there is none.
TEST(IconButtonTest, TheFocusedFaceEndsWithTheFocusMarkInsideItsEdge) {
  CIconButton button;
  button.SetNormalIcon(IDI_OPEN_WEB, 32, 8);
  button.SetDisabledIcon(IDI_OPEN_WEB, 32, 8);
  for (UINT look : {0u, ODS_SELECTED, ODS_DISABLED}) {
    SCOPED_TRACE(look);
    RecordingDC unfocused = CaptionOf60();
    button.DrawFace(unfocused, {0, 0, 134, 44}, look, "&Open Web");
    EXPECT_TRUE(unfocused.CallsOf(DrawCall::Focus).empty());
    RecordingDC focused = CaptionOf60();
    button.DrawFace(focused, {0, 0, 134, 44}, look | ODS_FOCUS, "&Open Web");
    ASSERT_EQ(focused.Calls().size(), unfocused.Calls().size() + 1);
    EXPECT_EQ(focused.Calls().back().kind, DrawCall::Focus);
    EXPECT_EQ(focused.Calls().back().rect, (RECT{3, 3, 131, 41}));
    const auto icons = focused.CallsOf(DrawCall::Icon);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_GE(icons[0].rect.top, 3 + 2);
    EXPECT_LE(icons[0].rect.bottom, 41 - 2);
  }
}

TEST(IconButtonTest, SizeOrGapOfZeroOrLessFallsBackAndMissingIconStaysEmpty) {
  CIconButton button;
  button.SetNormalIcon(IDI_EXIT, 0, -3);
  EXPECT_EQ(button.IconSize(), 32);
  EXPECT_EQ(button.Gap(), 2);
  button.SetDisabledIcon(9999, 24, 5);
  EXPECT_EQ(button.IconSize(), 24);
  EXPECT_EQ(button.Gap(), 5);
  EXPECT_EQ(button.DisabledIcon(), nullptr);
  EXPECT_NE(button.NormalIcon(), nullptr);
}

// ---- CIndicatorButton ----

class LampDialog : public CDialog {
 public:
  LampDialog() : CDialog(IDD_TIVESTA_DIALOG) {}
  CIndicatorButton lamp;

 protected:
  BOOL OnInitDialog() override {
    EXPECT_TRUE(lamp.LoadStateBitmaps(IDB_LAMP_NORMAL, IDB_LAMP_PRESSED, IDB_LAMP_HOVER,
                                      IDB_LAMP_DISABLED));
    CDialog::OnInitDialog();
    lamp.SubclassDlgItem(IDC_INDICATOR, this);
    return TRUE;
  }
};

void Move(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

TEST(IndicatorButtonTest, SetIndicatorStateEnablesHighlightsAndStoresAsDesigned) {
  struct Case {
    int given;
    int stored;
    bool enabled;
    bool highlighted;
  };
  const Case cases[] = {{1, 1, true, true},  {2, 2, true, true},  {3, 3, false, true},
                        {0, 0, true, false}, {7, 0, true, false}, {-1, 0, true, false}};
  LampDialog dialog;
  uitest::RunModal(dialog, [&](CDialog&) {
    auto* button = dynamic_cast<QPushButton*>(dialog.lamp.GetSafeHwnd());
    ASSERT_NE(button, nullptr);
    dialog.lamp.SetIndicatorState(1);  // so that 3 finds the highlight on and keeps it
    for (const auto& c : cases) {
      SCOPED_TRACE(c.given);
      dialog.lamp.SetIndicatorState(c.given);
      EXPECT_EQ(dialog.lamp.GetIndicatorState(), c.stored);
      EXPECT_EQ(button->isEnabled(), c.enabled);
      EXPECT_EQ(dialog.lamp.GetState() == BST_PUSHED, c.highlighted);
      if (c.enabled) {
        EXPECT_EQ(button->isDown(), c.highlighted);
      }
    }
  });
}

TEST(IndicatorButtonTest, HoverBeginsOnlyFromNormalAndEndsOutsideOrWhenTheBlinkChangesState) {
  LampDialog dialog;
  uitest::RunModal(dialog, [&](CDialog&) {
    QWidget* widget = dialog.lamp.GetSafeHwnd();
    CIndicatorButton& lamp = dialog.lamp;

    // While the blink shows state 1, the pointer changes nothing.
    lamp.SetIndicatorState(1);
    Move(widget, {3, 3});
    EXPECT_EQ(lamp.GetIndicatorState(), 1);
    EXPECT_FALSE(lamp.IsTracking());

    // From state 0 a hover begins and takes the capture; leaving ends it.
    lamp.SetIndicatorState(0);
    Move(widget, {3, 3});
    EXPECT_EQ(lamp.GetIndicatorState(), 2);
    EXPECT_TRUE(lamp.IsTracking());
    EXPECT_TRUE(lamp.HasCapture());
    Move(widget, {3, 3});  // inside: nothing changes
    EXPECT_EQ(lamp.GetIndicatorState(), 2);
    Move(widget, {200, 200});
    EXPECT_EQ(lamp.GetIndicatorState(), 0);
    EXPECT_FALSE(lamp.IsTracking());
    EXPECT_FALSE(lamp.HasCapture());

    // A blink tick during a hover ends the hover and gives the capture back.
    Move(widget, {3, 3});
    ASSERT_TRUE(lamp.HasCapture());
    lamp.SetIndicatorState(1);
    EXPECT_FALSE(lamp.IsTracking());
    EXPECT_FALSE(lamp.HasCapture());

    // A left-button release lights the lamp.
    lamp.SetIndicatorState(0);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3),
                        widget->mapToGlobal(QPointF(3, 3)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    EXPECT_EQ(lamp.GetIndicatorState(), 1);
  });
}

TEST(IndicatorButtonTest, DrawsTheStateBitmapFromTheTopLeftAndOnlyTheCaptionWhenEmpty) {
  CIndicatorButton lamp;
  ASSERT_TRUE(lamp.LoadStateBitmaps(IDB_LAMP_NORMAL, IDB_LAMP_PRESSED, 0, IDB_LAMP_DISABLED));
  RecordingDC dc;
  const RECT r{0, 0, 14, 23};
  lamp.DrawLamp(dc, r, "");
  ASSERT_EQ(dc.CallsOf(DrawCall::Blit).size(), 1u);
  EXPECT_EQ(dc.CallsOf(DrawCall::Blit)[0].rect, r);
  // Hover has no bitmap here: only the (empty) caption is drawn.
  RecordingDC hover;
  // Reach state 2 the way SetIndicatorState stores it, without a window.
  lamp.SetIndicatorState(2);
  lamp.DrawLamp(hover, r, "");
  EXPECT_TRUE(hover.CallsOf(DrawCall::Blit).empty());
  EXPECT_EQ(hover.CallsOf(DrawCall::Text).size(), 1u);
  // Disabled draws its caption embossed.
  lamp.SetIndicatorState(3);
  RecordingDC disabled;
  lamp.DrawLamp(disabled, r, "x");
  const auto texts = disabled.CallsOf(DrawCall::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rect, (RECT{1, 1, 15, 24}));
  EXPECT_EQ(texts[0].color, GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(texts[1].color, GetSysColor(COLOR_BTNSHADOW));
  // The device context comes back as it was given.
  EXPECT_EQ(disabled.GetBkMode(), OPAQUE);
}

TEST(IndicatorButtonTest, TheFocusedLampIsRingedByTheFocusMark) {
  CIndicatorButton lamp;
  ASSERT_TRUE(lamp.LoadStateBitmaps(IDB_LAMP_NORMAL));
  const RECT r{0, 0, 14, 23};
  RecordingDC unfocused;
  lamp.DrawLamp(unfocused, r, "");
  EXPECT_TRUE(unfocused.CallsOf(DrawCall::Focus).empty());
  RecordingDC focused;
  lamp.DrawLamp(focused, r, "", true);
  EXPECT_EQ(focused.Calls().back().kind, DrawCall::Focus);
  EXPECT_EQ(focused.Calls().back().rect, r);
}

TEST(IndicatorButtonTest, LoadStateBitmapsFailsOnAMissingNormalOrRequestedBitmap) {
  CIndicatorButton lamp;
  EXPECT_FALSE(lamp.LoadStateBitmaps(9999, IDB_LAMP_PRESSED));
  EXPECT_FALSE(lamp.LoadStateBitmaps(IDB_LAMP_NORMAL, 9999, IDB_LAMP_HOVER));
  EXPECT_TRUE(lamp.LoadStateBitmaps(IDB_LAMP_NORMAL));
}

// ---- CCreditsCtrl ----

// Text is as high as its font (the default font 13), one W as wide as a letter.
RecordingDC CreditsDC() {
  RecordingDC dc;
  dc.SetMeasure([](const std::string& text, const CFont* font) {
    return SIZE{static_cast<int>(text.size()) * 7, font ? font->Height() : 13};
  });
  return dc;
}

TEST(CreditsCtrlTest, TextIsCutAtEverySeparatorIncludingEmptyParts) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {{"", {""}},
                        {"|", {"", ""}},
                        {"a|b|", {"a", "b", ""}},
                        {"|a||b", {"", "a", "", "b"}},
                        {"no separator", {"no separator"}}};
  for (const auto& c : cases) {
    CCreditsCtrl panel;
    panel.SetCreditText(c.text, '|');
    EXPECT_EQ(panel.Lines(), c.lines) << '"' << c.text << '"';
  }
}

TEST(CreditsCtrlTest, LineKindsChooseFontColourAndHeight) {
  CCreditsCtrl panel;
  panel.SetPanelColor(CCreditsCtrl::Background, RGB(0, 0, 255));
  panel.SetPanelColor(9, RGB(1, 2, 3));  // outside 0 to 4: ignored
  panel.SetCreditText("|Title\t|Head\n|Sub\r|Body & more|\t|missing^|after", '|');
  RecordingDC dc = CreditsDC();
  panel.RenderPage(dc, {0, 0, 300, 400});

  ASSERT_EQ(dc.Calls().front().kind, DrawCall::Fill);
  EXPECT_EQ(dc.Calls().front().color, RGB(0, 0, 255));
  struct Expect {
    std::string text;
    int top;
    int height;  // font height; 0: the default font
    int weight;
    COLORREF color;
  };
  // Empty line 13 (default W), title 21, heading 19, sub 17, body 15, a title
  // marker alone 21 (the title font's W), the missing bitmap in the default font.
  // The design's red title reads at about 2:1 on the blue: it is drawn as
  // the red that reads there; the other colours read as they are.
  const COLORREF title = ReadableOn(RGB(255, 0, 0), RGB(0, 0, 255));
  ASSERT_NE(title, RGB(255, 0, 0));
  const std::vector<Expect> expected = {
      {"Title", 13, 21, 700, title},
      {"Head", 34, 19, 700, RGB(255, 255, 0)},
      {"Sub", 53, 17, 700, RGB(0, 255, 255)},
      {"Body & more", 70, 15, 100, RGB(255, 255, 255)},
      {"missing^", 106, 0, 0, title},  // colour last set: the title marker's
      {"after", 119, 15, 100, RGB(255, 255, 255)},
  };
  const auto texts = dc.CallsOf(DrawCall::Text);
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(texts[i].text, expected[i].text);
    EXPECT_EQ(texts[i].rect, (RECT{0, expected[i].top, 300, 400}));
    EXPECT_EQ(texts[i].flags, 2081u);  // single line, centred, "&" drawn as is
    EXPECT_EQ(texts[i].color, expected[i].color);
    if (expected[i].height == 0) {
      EXPECT_FALSE(texts[i].font.has_value());
    } else {
      ASSERT_TRUE(texts[i].font.has_value());
      EXPECT_EQ(texts[i].font->Height(), expected[i].height);
      EXPECT_EQ(texts[i].font->Weight(), expected[i].weight);
      EXPECT_EQ(texts[i].font->Face(), "Arial");
    }
  }
}

TEST(CreditsCtrlTest, LinesStartingBelowTheBottomEdgeAreNotRendered) {
  CCreditsCtrl panel;
  panel.SetCreditText("a|b|c|d", '|');
  RecordingDC dc = CreditsDC();
  panel.RenderPage(dc, {0, 0, 100, 30});
  // Tops 0, 15 and 30: a line that starts exactly at the bottom edge is still drawn.
  EXPECT_EQ(dc.CallsOf(DrawCall::Text).size(), 3u);
}

// ---- About ----

TEST(AboutDlgTest, ShowsTheVersionOnABluePanelAndEnterClosesLikeExit) {
  CAboutDlg about;
  const int result = uitest::RunModal(
      about,
      [&](CDialog& dialog) {
        EXPECT_EQ(about.Credits().Lines().size(), 11u);
        EXPECT_EQ(about.Credits().Lines()[5], "Tivesta Version " TIVESTA_VERSION "\t");
        QWidget* panel = about.Credits().GetSafeHwnd();
        ASSERT_NE(panel, nullptr);
        const QImage before = panel->grab().toImage();
        EXPECT_TRUE(about.Credits().HasFrame());
        RECT client;
        about.Credits().GetClientRect(&client);
        EXPECT_EQ(before.pixelColor(panel->width() / 2, panel->height() - 10), QColor(0, 0, 255));
        // Changes after the first paint do not show.
        about.Credits().SetPanelColor(0, RGB(0, 255, 0));
        about.Credits().SetCreditText("other", '|');
        EXPECT_EQ(panel->grab().toImage(), before);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(DialogWindowOf(dialog), &enter);
        EXPECT_TRUE(dialog.IsEnded());
      },
      IDCANCEL);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(about.Credits().Lines().empty());  // emptied with the window
}

TEST(WarningDialogsTest, ProceedAnswersYesNoAndEscapeAsDesigned) {
  struct Case {
    const char* name;
    std::function<void(CDialog&)> act;
    int result;
  };
  auto click = [](int id) {
    return [id](CDialog& d) { dynamic_cast<QPushButton*>(d.GetDlgItemWidget(id))->click(); };
  };
  auto key = [](int k) {
    return [k](CDialog& d) {
      QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(DialogWindowOf(d), &e);
    };
  };
  const std::vector<Case> cases = {
      {"Yes", click(IDOK), IDOK},
      {"No", click(IDCANCEL), IDCANCEL},
      {"Enter", key(Qt::Key_Return), IDOK},
      {"Escape", key(Qt::Key_Escape), IDCANCEL},
      {"close box", [](CDialog& d) { DialogWindowOf(d)->close(); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CProceedDlg proceed;
    // The run's own result (99) only shows when the action did not end the dialog.
    EXPECT_EQ(uitest::RunModal(proceed, c.act, 99), c.result);
  }
  CSubnetNoticeDlg notice;
  EXPECT_EQ(uitest::RunModal(notice, key(Qt::Key_Escape), 99), IDCANCEL);
}

// One line of painted text: the rows it spans and its leftmost inked column.
struct InkLine {
  int top;
  int bottom;
  int left;
};

// The lines of text a control shows, found in its picture: runs of rows that
// hold any pixel unlike the background (the bottom-right corner, below the text).
std::vector<InkLine> PaintedLines(QWidget& control) {
  const QImage picture = control.grab().toImage();
  const QRgb background = picture.pixel(picture.width() - 1, picture.height() - 1);
  std::vector<InkLine> lines;
  bool inLine = false;
  for (int y = 0; y < picture.height(); ++y) {
    int left = -1;
    for (int x = 0; x < picture.width() && left < 0; ++x) {
      if (picture.pixel(x, y) != background) left = x;
    }
    if (left < 0) {
      inLine = false;
      continue;
    }
    if (!inLine) lines.push_back({y, y, left});
    inLine = true;
    lines.back().bottom = y;
    lines.back().left = std::min(lines.back().left, left);
  }
  return lines;
}

TEST(NetInfoDlgTest, QueriesAtEveryOpeningAndShowsTheReportWithTabsAndLineBreaks) {
  int queries = 0;
  auto query = [&](CStatic& text) {
    ++queries;
    const std::string name = "Host" + std::to_string(queries);
    text.SetWindowText(("\t" + name + "\r\n\t\t" + name).c_str());
    return 1;
  };
  for (int opening = 1; opening <= 2; ++opening) {
    CNetInfoDlg info(query);
    uitest::RunModal(info, [&](CDialog& d) {
      // What control 1014 of the window holds and shows, not the object the query wrote to.
      CWnd* report = d.GetDlgItem(IDC_NETINFO_TEXT);
      ASSERT_NE(report, nullptr);
      const std::string name = "Host" + std::to_string(opening);
      EXPECT_EQ(report->GetWindowText(), "\t" + name + "\r\n\t\t" + name);
      QWidget& control = *d.GetDlgItemWidget(IDC_NETINFO_TEXT);
      const std::vector<InkLine> lines = PaintedLines(control);
      ASSERT_EQ(lines.size(), 2u);
      // "\r\n" is one line break (the painted step may round to a pixel more) ...
      const int step = lines[1].top - lines[0].top;
      const int lineSpacing = QFontMetrics(control.font()).lineSpacing();
      EXPECT_GT(step, lineSpacing / 2);
      EXPECT_LT(step, lineSpacing * 3 / 2);
      // ... and a tab moves on to the next stop, every eight average characters.
      const QFontMetricsF metrics(control.font());
      const double tab = 8 * metrics.horizontalAdvance(QLatin1Char('x'));
      const int margin = control.contentsRect().left();
      for (int i = 0; i < 2; ++i) {
        const double stop = margin + (i + 1) * tab;
        EXPECT_GE(lines[i].left, static_cast<int>(stop)) << "line " << i;
        EXPECT_LT(lines[i].left, stop + metrics.averageCharWidth()) << "line " << i;
      }
    });
  }
  EXPECT_EQ(queries, 2);
}

TEST(NetInfoDlgTest, HostReportListsThreeDnsServersOnLinesOfTheirOwn) {
  FakeIpHelper host;
  NetworkParams params;
  params.hostName = "lab-pc";
  params.domainName = "example.lan";
  params.dnsServers = {"192.168.1.1", "9.9.9.9", "1.1.1.1"};
  params.nodeType = 8;
  host.SetNetworkParams(params);
  ScopedIpHelperBackend use(host);
  RecordingMessageBoxes boxes;
  CNetInfoDlg info([](CStatic& text) { return DoGetNetworkParams(text); });
  uitest::RunModal(info, [&](CDialog&) {
    const std::string text = info.Text().GetWindowText();
    EXPECT_EQ(text.rfind("Host Name\t\t: lab-pc\r\nDomainName\t\t: example.lan\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("DNS Servers\t\t: 192.168.1.1\r\n                     9.9.9.9\r\n"
                        "                     1.1.1.1\r\nNode Type"),
              std::string::npos)
        << text;
  });
  EXPECT_TRUE(boxes.Texts().empty());

  // A failed query leaves the template's text and tells the user before the window shows.
  host.FailNext(IpHelperCall::GetNetworkParams, 8, 2);
  CNetInfoDlg failing([](CStatic& text) { return DoGetNetworkParams(text); });
  uitest::RunModal(failing, [&](CDialog&) { EXPECT_EQ(failing.Text().GetWindowText(), "Static"); });
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

}  // namespace
