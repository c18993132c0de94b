// The dialog for a new or a changed snippet. Its messages go to the main screen's notice,
// which shows through the backdrop; only its own copy feedback is shown inside.

import type { CopyStatus, Draft } from "../state/app_state";
import { HotkeyField } from "./HotkeyField";

export interface SnippetEditorProps {
  draft: Draft;
  copyStatus: CopyStatus | null;
  onTextChange(text: string): void;
  onMemoChange(memo: string): void;
  onHotkeyChange(hotkey: string | null): void;
  onCopy(): void;
  onError(message: string): void;
  validateHotkey(hotkey: string): Promise<string | null>;
  onCancel(): void;
  onSave(): void;
}

const TEXT_HINT =
  "複数行を入力する事ができます。Enter は送信しないので、実行するかどうかは自分で決められます。";

const COPY_FEEDBACK: Readonly<Record<CopyStatus, string>> = {
  success: "コピーしました",
  error: "コピーできませんでした",
};

export function SnippetEditor(props: SnippetEditorProps) {
  const { draft, copyStatus } = props;
  return (
    <div className="dialog-backdrop">
      <div className="dialog">
        <h2 className="dialog-title">
          {draft.id === null ? "新規登録" : "編集"}
        </h2>
        <label className="field">
          <span className="field-label">入力するテキスト</span>
          <textarea
            className="field-input is-mono"
            rows={3}
            autoFocus
            value={draft.text}
            placeholder="例: sudo systemctl restart nginx"
            onChange={(event) => props.onTextChange(event.target.value)}
          />
          <span className="field-hint">{TEXT_HINT}</span>
        </label>
        <div className="draft-copy-row">
          <button
            type="button"
            className="dialog-copy"
            aria-label="編集中のテキストをコピー"
            onClick={props.onCopy}
          >
            コピー
          </button>
          <span
            className={
              copyStatus === null
                ? "draft-copy-feedback"
                : `draft-copy-feedback is-${copyStatus}`
            }
            role="status"
            aria-live="polite"
            hidden={copyStatus === null}
          >
            {copyStatus === null ? "" : COPY_FEEDBACK[copyStatus]}
          </span>
        </div>
        <label className="field">
          <span className="field-label">割り当てるキー</span>
          <HotkeyField
            value={draft.hotkey}
            placeholder="クリックしてキーを押して登録"
            onChange={props.onHotkeyChange}
            onError={props.onError}
            validate={props.validateHotkey}
          />
        </label>
        <label className="field">
          <span className="field-label">メモ（任意）</span>
          <input
            className="field-input"
            type="text"
            value={draft.memo}
            placeholder="例: 開発サーバの更新に使う"
            onChange={(event) => props.onMemoChange(event.target.value)}
          />
        </label>
        <div className="dialog-actions">
          <button type="button" onClick={props.onCancel}>
            キャンセル
          </button>
          <button type="button" className="is-primary" onClick={props.onSave}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
