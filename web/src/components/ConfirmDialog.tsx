// The question before a deletion or a replacement. Only its two buttons close it.

import { Fragment } from "react";
import type { PendingConfirm } from "../state/app_state";

export interface ConfirmDialogProps {
  confirm: PendingConfirm;
  onCancel(): void;
  onConfirm(): void;
}

/** A text whose line feeds start new lines. */
export function Lines({ text }: { text: string }) {
  return text.split("\n").map((line, index) => (
    <Fragment key={index}>
      {index > 0 && <br />}
      {line}
    </Fragment>
  ));
}

export function ConfirmDialog({
  confirm,
  onCancel,
  onConfirm,
}: ConfirmDialogProps) {
  return (
    <div className="dialog-backdrop">
      <div className="dialog is-confirm">
        <h2 className="dialog-title">{confirm.message}</h2>
        <p className="dialog-detail">
          <Lines text={confirm.detail} />
        </p>
        <div className="dialog-actions">
          <button type="button" autoFocus onClick={onCancel}>
            キャンセル
          </button>
          <button type="button" className="is-danger" onClick={onConfirm}>
            {confirm.label}
          </button>
        </div>
      </div>
    </div>
  );
}
