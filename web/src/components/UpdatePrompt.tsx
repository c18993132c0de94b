// The question whether to install the update that the check at start found. It lies above
// every other dialog, and only its two buttons close it.

export interface UpdatePromptProps {
  version: string;
  busy: boolean;
  onCancel(): void;
  onInstall(): void;
}

export function UpdatePrompt({
  version,
  busy,
  onCancel,
  onInstall,
}: UpdatePromptProps) {
  return (
    <div className="dialog-backdrop update-prompt-backdrop">
      <div
        className="dialog is-confirm"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-prompt-title"
      >
        <h2 id="update-prompt-title" className="dialog-title">
          タップスミス（ホットキー）の更新
        </h2>
        <p className="dialog-detail">
          {`新しいバージョン ${version} があります。今すぐ更新しますか？`}
        </p>
        <div className="dialog-actions">
          <button type="button" disabled={busy} onClick={onCancel}>
            キャンセル
          </button>
          <button
            type="button"
            className="is-primary"
            autoFocus
            disabled={busy}
            onClick={onInstall}
          >
            更新する
          </button>
        </div>
      </div>
    </div>
  );
}
