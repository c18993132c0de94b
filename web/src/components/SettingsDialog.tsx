// The settings dialog: what the program is (name, version, code signature) and its one
// setting that is not a snippet. Only its close button closes it.

import type { SettingsTab } from "../state/app_state";
import { CodeSignatureInfo } from "./CodeSignatureInfo";
import { APP_TITLE } from "./TitleBar";

export const CLIPBOARD_LABEL = "クリップボード経由で貼り付ける";
// The single spaces stand where the lines may break.
export const CLIPBOARD_HINT =
  "長いテキストでも一瞬で入り、複数行はターミナルで右クリック貼り付けを したときと同じ形で並びます。貼り付けのあいだだけクリップボードを借りて、 終わったら元に戻します。うまく入らないアプリがあるときは外してください （1文字ずつ打ちます）。";

const TABS: readonly { tab: SettingsTab; label: string }[] = [
  { tab: "about", label: "このアプリについて" },
  { tab: "other", label: "その他の設定" },
];

export interface SettingsDialogProps {
  tab: SettingsTab;
  version: string;
  /** The setting as the stored configuration holds it. */
  useClipboard: boolean;
  onTab(tab: SettingsTab): void;
  onUseClipboard(useClipboard: boolean): void;
  onOpenSite(): void;
  onClose(): void;
}

export function SettingsDialog(props: SettingsDialogProps) {
  return (
    <div className="dialog-backdrop">
      <div
        className="dialog is-confirm is-settings"
        role="dialog"
        aria-modal="true"
        aria-labelledby="hotkey-settings-title"
      >
        <h2 id="hotkey-settings-title" className="dialog-title">
          設定
        </h2>
        <div className="settings-tabs" role="group" aria-label="設定項目">
          {TABS.map(({ tab, label }) => (
            <button
              key={tab}
              type="button"
              className={
                tab === props.tab ? "settings-tab is-active" : "settings-tab"
              }
              aria-pressed={tab === props.tab}
              onClick={() => props.onTab(tab)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="settings-panel">
          {props.tab === "about" ? (
            <>
              <dl className="about">
                <dt>アプリ</dt>
                <dd>{APP_TITLE}</dd>
                <dt>バージョン</dt>
                <dd>{props.version}</dd>
                <CodeSignatureInfo />
              </dl>
              <button
                type="button"
                className="about-link"
                onClick={props.onOpenSite}
              >
                Larkmere を開く
              </button>
            </>
          ) : (
            <label className="setting-toggle">
              <input
                type="checkbox"
                checked={props.useClipboard}
                onChange={(event) =>
                  props.onUseClipboard(event.currentTarget.checked)
                }
              />
              <strong className="setting-toggle-label">
                {CLIPBOARD_LABEL}
              </strong>
              <span className="field-hint">{CLIPBOARD_HINT}</span>
            </label>
          )}
        </div>
        <div className="dialog-actions">
          <button type="button" autoFocus onClick={props.onClose}>
            閉じる
          </button>
        </div>
      </div>
    </div>
  );
}
