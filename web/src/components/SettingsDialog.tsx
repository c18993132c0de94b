// The settings dialog. For now it holds only its title and its close button.

export interface SettingsDialogProps {
  onClose(): void;
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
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
        <div className="dialog-actions">
          <button type="button" autoFocus onClick={onClose}>
            閉じる
          </button>
        </div>
      </div>
    </div>
  );
}
