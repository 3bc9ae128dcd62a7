// The shell commands and events of the account. Only account/ calls them.
import type { AuthSnapshot } from "./types";

export interface BrowserLoginStart {
  attemptId: string;
  expiresInSeconds: number;
}

export interface EmailChallengeSnapshot {
  email: string;
  expiresAt: string;
}

export type AccountSection = "overview" | "security";

declare module "../frame/bridge/commands" {
  interface ShellCommands {
    auth_status: { args: undefined; result: AuthSnapshot };
    auth_logout: { args: undefined; result: null };
    auth_start_browser_login: { args: { lang?: string; theme?: "light" | "dark" }; result: BrowserLoginStart };
    auth_complete_callback: { args: { callbackUrl: string }; result: AuthSnapshot };
    auth_cancel_browser_login: { args: { attemptId?: string | null }; result: null };
    auth_take_pending_callback: { args: undefined; result: string | null };
    auth_request_email_code: { args: { email: string }; result: EmailChallengeSnapshot };
    auth_verify_email_code: { args: { code: string }; result: AuthSnapshot };
    auth_password_login: { args: { email: string; password: string }; result: AuthSnapshot };
    open_platform_account: { args: { lang?: string; section?: AccountSection }; result: null };
    auth_report_print_job: { args: { payload: unknown }; result: null };
  }
}

declare module "../frame/bridge/events" {
  interface ShellEvents {
    "platform-auth-callback": null;
  }
}

export const AUTH_CALLBACK_EVENT = "platform-auth-callback";
