// Every local-storage key and prefix of the product. Both windows share one store.
export const THEME_STORAGE_KEY = "draftory_ui_theme";
export const ONBOARDING_COMPLETED_KEY = "draftory_onboarding_completed";
export const WORKSPACE_NAVIGATION_KEY = "draftory_pelvar_workspace_navigation_v1";
export const ACCOUNT_SNAPSHOT_KEY = "vaskor_account_snapshot";
export const UPDATE_IGNORED_PREFIX = "draftory_update_ignored_v1:";
export const UPDATE_SNOOZED_PREFIX = "draftory_update_snoozed_v1:";
export const UPDATE_LAST_CHECKED_KEY = "draftory_update_last_checked_at";
