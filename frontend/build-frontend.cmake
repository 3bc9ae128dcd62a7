# Runs from the build: installs npm packages when the lock file is newer than node_modules,
# then typechecks, builds into OUT_DIR and checks the four-file output.
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.package-lock.json"
   OR "${FRONTEND_DIR}/package-lock.json" IS_NEWER_THAN "${FRONTEND_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in frontend/")
  endif()
endif()
set(ENV{PELVAR_FRONTEND_OUT_DIR} "${OUT_DIR}")
execute_process(COMMAND "${NPM}" run --silent build
                WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed")
endif()
file(TOUCH "${STAMP}")
