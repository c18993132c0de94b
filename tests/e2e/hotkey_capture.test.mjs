// End-to-end test of recording, in the editor's hotkey field, a combination that a snippet holds
// as a hotkey: the real program on a virtual X server, its controls used with the X pointer and
// keyboard (xdotool). While the program's own window has the keyboard focus such a press reaches
// the page as that key, so the page's rules for the snippet's own key and for duplicates apply,
// and nothing is typed or pasted; with another window in front the same key types the snippet.
//
// Run through ctest (the test `e2e_hotkey_capture`, see CMakeLists.txt).

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  combinationHeld,
  useDesktop,
  waitMainWindowHidden,
  waitMainWindowViewable,
} from "./desktop.mjs";
import { holdsFor, waitFor, withSession } from "./harness.mjs";
import { PageDriver, hotkeyField, startRecording } from "./page.mjs";
import { launch, startRecorder } from "./program.mjs";

const PLACEHOLDER = "クリックしてキーを押して登録";
const NEW_BUTTON = [".app-footer button.is-primary", "＋ 新規登録"];
const CANCEL_BUTTON = [".dialog .dialog-actions button", "キャンセル"];

async function waitRecordingDone(ui) {
  await waitFor(
    "the field to stop recording",
    async () => !(await hotkeyField(ui)).recording,
  );
}

/** The editor's text area holds `text` and nothing arrives in it for a while. */
async function textStays(ui, text) {
  await holdsFor(
    "the editor's text",
    async () =>
      (await ui.evaluate(
        `document.querySelector(".dialog textarea").value`,
      )) === text,
    1500,
  );
}

useDesktop("hotkey-capture-desk");

test("a snippet's hotkey pressed while the editor records reaches the page as that key and types nothing; with the window away it types", () =>
  withSession("hotkey-capture-owned", async (s) => {
    // Paste mode: a press that the program took as a hotkey would paste "first" with a
    // synthesised Ctrl+V, which the field would record.
    const config = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [
            { id: "s1", text: "first", hotkey: "Control+Alt+KeyJ", memo: "" },
          ],
        },
      ],
      useClipboard: true,
    };
    const app = await launch(s, { config });
    const ui = new PageDriver(app);
    const pid = app.child.pid;
    await waitMainWindowViewable(pid);
    await ui.waitMainScreen();
    await ui.waitKeyboardFocus();
    // Input on, so that a press the program kept for itself would type.
    await ui.acceptTermsAndPassGuide();
    assert.equal(await combinationHeld("control+alt", "j"), true);

    // A new snippet: the key is another snippet's, which the page refuses by name.
    await ui.click(...NEW_BUTTON);
    await ui.waitText(".dialog .dialog-title", "新規登録");
    await ui.type("second");
    await ui.waitValue(".dialog textarea", "second");
    await startRecording(ui, PLACEHOLDER);
    await ui.key("ctrl+alt+j");
    await ui.waitNotice({
      kind: "error",
      text: "「タブ1」の「first」で既に使っています",
    });
    await waitRecordingDone(ui);
    assert.deepEqual(await hotkeyField(ui), {
      label: PLACEHOLDER,
      recording: false,
      clearable: false,
    });
    await textStays(ui, "second");
    await ui.click(...CANCEL_BUTTON);
    await ui.waitGone(".dialog-backdrop");

    // The snippet itself: its own key is taken again, unchanged.
    await ui.click(".snippet-table tbody tr:nth-child(1) .row-btn", "編集");
    await ui.waitText(".dialog .dialog-title", "編集");
    await ui.waitValue(".dialog textarea", "first");
    await startRecording(ui, "Ctrl + Alt + J");
    await ui.key("ctrl+alt+j");
    await waitRecordingDone(ui);
    assert.deepEqual(await hotkeyField(ui), {
      label: "Ctrl + Alt + J",
      recording: false,
      clearable: true,
    });
    await textStays(ui, "first");
    await ui.click(...CANCEL_BUTTON);
    await ui.waitGone(".dialog-backdrop");

    // With the window hidden and another program in front, the key types the snippet.
    await ui.closeWindow();
    await waitMainWindowHidden(pid);
    const recorder = await startRecorder(s);
    await ui.key("ctrl+alt+j");
    assert.equal(await recorder.waitText("first"), "first");
  }));
