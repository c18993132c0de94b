// Export to and import from a file chosen in the system's file dialogs.

import { count_snippets, type Config } from "../config";
import { invoke } from "../host/client";
import type { AppStore } from "../state/store";
import { persist_config, working_config } from "./persist";

/** Today's local date as "2025-03-05_Tapsmith.txt". */
export function default_export_name(now: Date = new Date()): string {
  const month = String(now.getMonth() + 1).padStart(2, "0");
  const day = String(now.getDate()).padStart(2, "0");
  return `${now.getFullYear()}-${month}-${day}_Tapsmith.txt`;
}

/** The footer's export button: writes the stored configuration to a chosen file. */
export async function export_snippets(store: AppStore): Promise<void> {
  store.update({ fileBusy: true });
  try {
    const path = await invoke("dialog|save", {
      defaultPath: default_export_name(),
      filters: [{ name: "Tapsmith", extensions: ["txt"] }],
    });
    if (typeof path !== "string" || path === "") return;
    await invoke("export_config", { path });
    store.update({ notice: { kind: "info", text: `書き出しました: ${path}` } });
  } catch (reason) {
    store.update({ notice: { kind: "error", text: String(reason) } });
  } finally {
    store.update({ fileBusy: false });
  }
}

/** The first line of the replacement question and the import's notes under it. */
export function import_question_detail(
  imported: Config,
  notes: readonly string[],
  total: number,
): string {
  const first = `読み込むのは${imported.tabs.length}タブ・${count_snippets(imported)}件です。いまの${total}件はすべて消えます。`;
  return [first, ...notes].join("\n");
}

/**
 * The footer's import button: reads a chosen file and, after the question, replaces the
 * stored configuration with it (keeping the clipboard setting).
 */
export async function import_snippets(store: AppStore): Promise<void> {
  const shown = store.get().config;
  const total = shown === null ? 0 : count_snippets(shown);
  store.update({ fileBusy: true });
  try {
    const path = await invoke("dialog|open", {
      filters: [
        { name: "Tapsmith / Clibor", extensions: ["txt", "csv"] },
        { name: "すべてのファイル", extensions: ["*"] },
      ],
    });
    if (typeof path !== "string" || path === "") return;
    const { config: imported, notes } = await invoke("import_config", { path });
    store.update({
      confirm: {
        message: "いまの登録を、読み込んだ内容で置き換えますか？",
        detail: import_question_detail(imported, notes, total),
        label: "置き換える",
        run: () => {
          const useClipboard = working_config(store)?.useClipboard ?? true;
          void persist_config(store, { ...imported, useClipboard }).then(
            (saved) => {
              if (saved)
                store.update({ activeTabId: imported.tabs[0]?.id ?? "" });
            },
          );
        },
      },
    });
  } catch (reason) {
    store.update({ notice: { kind: "error", text: String(reason) } });
  } finally {
    store.update({ fileBusy: false });
  }
}
