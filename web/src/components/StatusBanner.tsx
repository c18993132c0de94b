// The banner under the title bar of the main screen: the terms to agree to, the last failed
// install, the update on offer. Shown only while it has a row.

import type { ReactNode } from "react";
import { open_external } from "../logic/open_external";
import { PRIVACY_URL, TERMS_URL } from "../site";
import type { StatusActions, StatusState } from "../state/status_state";

export interface StatusBannerProps {
  status: StatusState & StatusActions;
}

function TermsRow({ onAccept }: { onAccept(): void }) {
  return (
    <div className="status-banner-row">
      <span className="status-banner-text">
        ご利用には
        <button
          type="button"
          className="link-button"
          onClick={() => open_external(TERMS_URL)}
        >
          利用規約
        </button>
        と
        <button
          type="button"
          className="link-button"
          onClick={() => open_external(PRIVACY_URL)}
        >
          プライバシーポリシー
        </button>
        への同意が必要です。
      </span>
      <button type="button" className="is-primary" onClick={onAccept}>
        同意して始める
      </button>
    </div>
  );
}

export function StatusBanner({ status }: StatusBannerProps) {
  const rows: ReactNode[] = [];
  if (!status.termsAccepted) {
    rows.push(<TermsRow key="terms" onAccept={status.acceptTerms} />);
  }
  if (status.message !== null) {
    rows.push(
      <div key="message" className="status-banner-row is-muted">
        <span className="status-banner-text">{status.message}</span>
      </div>,
    );
  }
  if (status.update !== null && !status.updatePromptOpen) {
    rows.push(
      <div key="update" className="status-banner-row">
        <span className="status-banner-text">
          {`新しいバージョン（v${status.update.version}）があります。`}
        </span>
        <button
          type="button"
          disabled={status.busy}
          onClick={status.installUpdate}
        >
          更新する
        </button>
      </div>,
    );
  }
  if (rows.length === 0) return null;
  return (
    <div className="status-banner" role="status">
      {rows}
    </div>
  );
}
