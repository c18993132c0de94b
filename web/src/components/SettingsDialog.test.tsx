import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { CodeSignature } from "../host/client";
import { config, snippet, tab } from "../test/configs";
import { deferred, settle, type Handler } from "../test/fake_bridge";
import { saves_sent, start_app } from "../test/start_app";

const CONFIG = config([tab("t1", "タブ1", [snippet("a", "x", "Alt+KeyX")])]);

const UNSIGNED: CodeSignature = {
  status: "unsigned",
  publisher: null,
  issuer: null,
  expiresAt: null,
  label: "未署名（開発用ビルドなど）",
};

const VALID: CodeSignature = {
  status: "valid",
  publisher: "Larkmere K.K.",
  issuer: "Example Code Signing CA",
  expiresAt: "2027/04/01",
  label: "署名あり（Example Code Signing CA）",
};

async function open_settings(handlers: Record<string, Handler> = {}) {
  const started = await start_app({
    config: CONFIG,
    handlers: { get_code_signature: () => UNSIGNED, ...handlers },
  });
  fireEvent.click(screen.getByRole("button", { name: "設定" }));
  await act(settle);
  return started;
}

const dialog = () => screen.getByRole("dialog", { name: "設定" });
const q = (selector: string) => dialog().querySelector(selector);
const panel_button = (name: string) =>
  within(screen.getByRole("group", { name: "設定項目" })).getByRole("button", {
    name,
  });

/** The about list as term and description texts, with each description's class. */
function about_rows() {
  return [...q("dl.about")!.children].map((e) =>
    e.tagName === "DT"
      ? `dt ${e.textContent}`
      : `dd${e.className ? `.${e.className.split(" ").join(".")}` : ""} ${e.textContent}`,
  );
}

describe("settings dialog", () => {
  it("opens on the about panel with the program, its version and its signature", async () => {
    const { fake } = await open_settings();
    expect(dialog().className).toBe("dialog is-confirm is-settings");
    expect(q(".dialog-title")!.id).toBe("hotkey-settings-title");
    expect(
      [...q(".settings-tabs")!.children].map((b) => [
        b.className,
        b.textContent,
        b.getAttribute("aria-pressed"),
      ]),
    ).toEqual([
      ["settings-tab is-active", "このアプリについて", "true"],
      ["settings-tab", "その他の設定", "false"],
    ]);
    expect(about_rows()).toEqual([
      "dt アプリ",
      "dd タップスミス（ホットキー）",
      "dt バージョン",
      "dd 0.1.18",
      "dt コード署名",
      "dd.signature-status.is-warn 未署名（開発用ビルドなど）",
    ]);
    expect(fake.calls("get_code_signature")).toEqual([{}]);
    expect(document.activeElement).toBe(
      within(dialog()).getByRole("button", { name: "閉じる" }),
    );
  });

  it("opens the maker's site from the about panel, and shows nothing when it cannot", async () => {
    const { fake } = await open_settings({
      "opener|open_url": () => Promise.reject("no"),
    });
    const before = dialog().innerHTML;
    fireEvent.click(
      within(dialog()).getByRole("button", { name: "Larkmere を開く" }),
    );
    await act(settle);
    expect(fake.calls("opener|open_url")).toEqual([
      { url: "https://larkmere.example/" },
    ]);
    expect(dialog().innerHTML).toBe(before);
    expect(document.querySelector(".notice")).toBeNull();
  });

  it("opens on the about panel again after having been closed on the other", async () => {
    await open_settings();
    fireEvent.click(panel_button("その他の設定"));
    expect(q(".setting-toggle")).not.toBeNull();
    fireEvent.click(within(dialog()).getByRole("button", { name: "閉じる" }));
    fireEvent.click(screen.getByRole("button", { name: "設定" }));
    expect(q("dl.about")).not.toBeNull();
    expect(panel_button("このアプリについて").className).toBe(
      "settings-tab is-active",
    );
  });

  it("checks the signature anew when the about panel comes back, showing the check meanwhile", async () => {
    const answer = deferred<CodeSignature>();
    const { fake } = await open_settings();
    fireEvent.click(panel_button("その他の設定"));
    fake.answer("get_code_signature", () => answer.promise);
    fireEvent.click(panel_button("このアプリについて"));
    const status = q(".signature-status")!;
    expect([status.className, status.textContent]).toEqual([
      "signature-status is-warn",
      "確認中…",
    ]);
    expect(fake.calls("get_code_signature")).toHaveLength(2);
    await act(async () => answer.resolve(VALID));
    expect(q(".signature-status")!.className).toBe("signature-status is-ok");
  });

  it("does not carry a late signature into the next showing of the panel", async () => {
    const answer = deferred<CodeSignature>();
    await open_settings({ get_code_signature: () => answer.promise });
    fireEvent.click(panel_button("その他の設定"));
    await act(async () => answer.resolve(VALID));
    fireEvent.click(panel_button("このアプリについて"));
    expect(q(".signature-status")!.textContent).toBe("確認中…");
  });
});

describe("version", () => {
  it("shows a dash until the version arrives", async () => {
    const version = deferred<string>();
    await open_settings({ "app|version": () => version.promise });
    const row = () => about_rows()[3];
    expect(row()).toBe("dd —");
    await act(async () => version.resolve("0.2.0"));
    expect(row()).toBe("dd 0.2.0");
  });

  it("keeps the dash when the version cannot be read", async () => {
    await open_settings({ "app|version": () => Promise.reject("no") });
    expect(about_rows()[3]).toBe("dd —");
  });

  it("asks for the version once at start, not when the dialog opens", async () => {
    const { fake } = await open_settings();
    fireEvent.click(within(dialog()).getByRole("button", { name: "閉じる" }));
    fireEvent.click(screen.getByRole("button", { name: "設定" }));
    await act(settle);
    expect(fake.calls("app|version")).toEqual([{}]);
  });
});

describe("signature rows", () => {
  it.each<[string, CodeSignature | "rejected", string[]]>([
    [
      "a valid signature with all details",
      VALID,
      [
        "dd.signature-status.is-ok 署名あり（Example Code Signing CA）",
        "dd.signature-detail Example Code Signing CAによって署名されています。署名者：Larkmere K.K.有効期限：2027/04/01",
      ],
    ],
    [
      "a valid signature with empty details",
      {
        ...VALID,
        publisher: "",
        issuer: "",
        expiresAt: "",
        label: "署名あり（発行者名を取得できませんでした）",
      },
      ["dd.signature-status.is-ok 署名あり（発行者名を取得できませんでした）"],
    ],
    [
      "a valid signature without details",
      {
        ...VALID,
        publisher: null,
        issuer: null,
        expiresAt: null,
        label: "署名あり（発行者名を取得できませんでした）",
      },
      ["dd.signature-status.is-ok 署名あり（発行者名を取得できませんでした）"],
    ],
    [
      "a valid signature with only a publisher",
      {
        ...VALID,
        issuer: null,
        expiresAt: "",
        label: "署名あり（Larkmere K.K.）",
      },
      [
        "dd.signature-status.is-ok 署名あり（Larkmere K.K.）",
        "dd.signature-detail 署名者：Larkmere K.K.",
      ],
    ],
    [
      "a valid signature with only a date",
      { ...VALID, issuer: null, publisher: null },
      [
        "dd.signature-status.is-ok 署名あり（Example Code Signing CA）",
        "dd.signature-detail 有効期限：2027/04/01",
      ],
    ],
    [
      "an invalid signature, details and all",
      {
        ...VALID,
        status: "invalid",
        label: "署名はありますが検証に失敗しました",
      },
      ["dd.signature-status.is-warn 署名はありますが検証に失敗しました"],
    ],
    [
      "no signature",
      UNSIGNED,
      ["dd.signature-status.is-warn 未署名（開発用ビルドなど）"],
    ],
    [
      "a check that failed on the program's side",
      {
        ...UNSIGNED,
        status: "error",
        label: "確認に失敗しました（no file）",
      },
      ["dd.signature-status.is-warn 確認に失敗しました（no file）"],
    ],
    [
      "a rejected command",
      "rejected",
      ["dd.signature-status.is-warn 確認できませんでした"],
    ],
  ])("%s", async (_, reply, rows) => {
    await open_settings({
      get_code_signature: () =>
        reply === "rejected" ? Promise.reject("gone") : reply,
    });
    expect(about_rows().slice(4)).toEqual(["dt コード署名", ...rows]);
  });

  it("lays out the detail lines in order, the publisher as a button", async () => {
    await open_settings({ get_code_signature: () => VALID });
    const detail = q(".signature-detail") as HTMLElement;
    expect([...detail.children].map((e) => e.textContent)).toEqual([
      "Example Code Signing CAによって署名されています。",
      "署名者：Larkmere K.K.",
      "有効期限：2027/04/01",
    ]);
    const publisher = within(detail).getByRole("button", {
      name: "Larkmere K.K.",
    });
    expect(publisher.className).toBe("signature-publisher");
    expect(publisher.title).toBe("クリックして Windows の証明書情報を表示");
  });

  it.each([
    [
      "its text",
      "Windows の証明書情報を開けませんでした",
      "Windows の証明書情報を開けませんでした",
    ],
    ["an empty text", "", "証明書情報を開けませんでした"],
    ["no value", null, "証明書情報を開けませんでした"],
  ])(
    "shows a refused certificate display with %s, until the next click",
    async (_, reason, shown) => {
      const again = deferred<null>();
      const { fake } = await open_settings({
        get_code_signature: () => VALID,
        show_code_signature_certificate: () => Promise.reject(reason),
      });
      fireEvent.click(screen.getByRole("button", { name: "Larkmere K.K." }));
      await act(settle);
      const error = q(".signature-error")!;
      expect(error.getAttribute("role")).toBe("status");
      expect(error.textContent).toBe(shown);
      expect(about_rows().at(-1)).toBe(`dd.signature-error ${shown}`);

      fake.answer("show_code_signature_certificate", () => again.promise);
      fireEvent.click(screen.getByRole("button", { name: "Larkmere K.K." }));
      expect(q(".signature-error")).toBeNull();
      await act(async () => again.resolve(null));
      expect(q(".signature-error")).toBeNull();
      expect(fake.calls("show_code_signature_certificate")).toEqual([{}, {}]);
    },
  );
});

describe("clipboard setting", () => {
  const HINT =
    "長いテキストでも一瞬で入り、複数行はターミナルで右クリック貼り付けを したときと同じ形で並びます。貼り付けのあいだだけクリップボードを借りて、 終わったら元に戻します。うまく入らないアプリがあるときは外してください （1文字ずつ打ちます）。";

  const checkbox = () =>
    screen.getByRole("checkbox", {
      name: new RegExp("^クリップボード経由で貼り付ける"),
    }) as HTMLInputElement;

  it("shows the stored setting with its caption and hint", async () => {
    await open_settings();
    fireEvent.click(panel_button("その他の設定"));
    const toggle = q("label.setting-toggle")!;
    expect(toggle.querySelector("strong")!.textContent).toBe(
      "クリップボード経由で貼り付ける",
    );
    expect(toggle.querySelector(".field-hint")!.textContent).toBe(HINT);
    expect(HINT.match(/ /g)).toHaveLength(3);
    expect(checkbox().checked).toBe(true);
    expect(q("dl.about")).toBeNull();
  });

  it("saves the whole configuration with the new state, shown once stored", async () => {
    const answer = deferred<string[]>();
    const { fake } = await open_settings({
      save_config: () => answer.promise,
    });
    fireEvent.click(panel_button("その他の設定"));
    fireEvent.click(checkbox());
    expect(saves_sent(fake)).toEqual([{ ...CONFIG, useClipboard: false }]);
    expect(checkbox().checked).toBe(true);
    await act(async () => answer.resolve([]));
    expect(checkbox().checked).toBe(false);

    fake.answer("save_config", () => []);
    fireEvent.click(checkbox());
    await act(settle);
    expect(saves_sent(fake)[1]).toEqual({ ...CONFIG, useClipboard: true });
    expect(checkbox().checked).toBe(true);
  });

  it("keeps the stored state when the save fails, with the message behind the dialog", async () => {
    const { fake } = await open_settings({
      save_config: () => Promise.reject("設定を保存できませんでした"),
    });
    fireEvent.click(panel_button("その他の設定"));
    fireEvent.click(checkbox());
    await act(settle);
    expect(saves_sent(fake)).toHaveLength(1);
    expect(checkbox().checked).toBe(true);
    expect(document.querySelector(".notice")!.textContent).toBe(
      "設定を保存できませんでした",
    );
    expect(q(".setting-toggle")).not.toBeNull();
  });
});
