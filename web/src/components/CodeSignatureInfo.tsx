// The code-signature rows of the settings dialog's about list. The program file is
// examined anew each time the rows appear; nothing is kept between two showings.

import { useEffect, useRef, useState } from "react";
import { invoke, type CodeSignature } from "../host/client";

export const SIGNATURE_CHECKING = "確認中…";
export const SIGNATURE_UNREADABLE = "確認できませんでした";
export const CERTIFICATE_FAILED = "証明書情報を開けませんでした";

/** Stands in for the report when the program could not give one. */
export const UNREADABLE_SIGNATURE: CodeSignature = Object.freeze({
  status: "error",
  publisher: null,
  issuer: null,
  expiresAt: null,
  label: SIGNATURE_UNREADABLE,
});

const STATUSES: readonly string[] = ["valid", "invalid", "unsigned", "error"];

function optional_text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** The report as the program sent it, or the stand-in when it is not one. */
export function read_signature(reply: unknown): CodeSignature {
  if (typeof reply !== "object" || reply === null) return UNREADABLE_SIGNATURE;
  const record = reply as Record<string, unknown>;
  const { status, label } = record;
  if (typeof status !== "string" || !STATUSES.includes(status))
    return UNREADABLE_SIGNATURE;
  if (typeof label !== "string") return UNREADABLE_SIGNATURE;
  return {
    status: status as CodeSignature["status"],
    publisher: optional_text(record["publisher"]),
    issuer: optional_text(record["issuer"]),
    expiresAt: optional_text(record["expiresAt"]),
    label,
  };
}

/** The text of a refused certificate display, or the general one when it has none. */
export function certificate_error_text(reason: unknown): string {
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return CERTIFICATE_FAILED;
}

const present = (text: string | null): text is string =>
  text !== null && text !== "";

export function CodeSignatureInfo() {
  const [signature, setSignature] = useState<CodeSignature | null>(null);
  const [certificateError, setCertificateError] = useState<string | null>(null);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    invoke("get_code_signature").then(
      (reply) => {
        if (mounted.current) setSignature(read_signature(reply));
      },
      () => {
        if (mounted.current) setSignature(UNREADABLE_SIGNATURE);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const showCertificate = () => {
    setCertificateError(null);
    invoke("show_code_signature_certificate").catch((reason: unknown) => {
      if (mounted.current) setCertificateError(certificate_error_text(reason));
    });
  };

  const valid = signature?.status === "valid";
  const issuer = valid && present(signature.issuer) ? signature.issuer : null;
  const publisher =
    valid && present(signature.publisher) ? signature.publisher : null;
  const expiresAt =
    valid && present(signature.expiresAt) ? signature.expiresAt : null;

  return (
    <>
      <dt>コード署名</dt>
      <dd className={`signature-status ${valid ? "is-ok" : "is-warn"}`}>
        {signature?.label ?? SIGNATURE_CHECKING}
      </dd>
      {(issuer !== null || publisher !== null || expiresAt !== null) && (
        <dd className="signature-detail">
          {issuer !== null && (
            <span>{`${issuer}によって署名されています。`}</span>
          )}
          {publisher !== null && (
            <span>
              署名者：
              <button
                type="button"
                className="signature-publisher"
                title="クリックして Windows の証明書情報を表示"
                onClick={showCertificate}
              >
                {publisher}
              </button>
            </span>
          )}
          {expiresAt !== null && <span>{`有効期限：${expiresAt}`}</span>}
        </dd>
      )}
      {certificateError !== null && certificateError !== "" && (
        <dd className="signature-error" role="status">
          {certificateError}
        </dd>
      )}
    </>
  );
}
