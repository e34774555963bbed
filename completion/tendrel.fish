# Fish completion for tendrel: its commands, their options, the keys of `set`, and the names
# of the services in the live table (from `tendrel list --names`); fish quotes each name as
# the command line needs it. Installed as share/fish/vendor_completions.d/tendrel.fish.

set -l commands list status log start stop restart autostart set remove save enable disable

# The command's words before the one being completed, after `tendrel` itself and without
# the options (and the number that -n and --lines take).
function __tendrel_words
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    set -l ended 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if test $ended = 0 && string match -q -- -- $word
            set ended 1
        else if test $ended = 0 && string match -q -- '-?*' $word
            contains -- $word -n --lines && set skip 1
        else
            echo $word
        end
    end
end

# True when the command takes a service name and has none yet.
function __tendrel_wants_name
    set -l words (__tendrel_words)
    test (count $words) = 1
    and contains -- $words[1] status log start stop restart remove enable disable set
end

# True when `set` has its name and takes KEY=VALUE.
function __tendrel_wants_setting
    set -l words (__tendrel_words)
    test (count $words) -ge 2 -a "$words[1]" = set
end

# The keys of a record and, once one is written with its "=", the values it takes.
function __tendrel_settings
    set -l token (commandline -ct)
    set -l key (string split -m1 = -- $token)[1]
    if not string match -q -- '*=*' $token
        printf '%s\n' DisplayName= Path= Command= Args= CDToPath= AutoStart= Log= Restart= \
            StopTimeout= Env= EnvFile= WorkDir= Notify=
        return
    end
    set -l value (string replace -r -- '^[^=]*=' '' $token)
    switch (string lower -- $key)
        case cdtopath autostart log
            printf '%s\n' $key=1 $key=0
        case restart
            printf '%s\n' $key=no $key=on-failure $key=always
        case notify
            printf '%s\n' $key=failure $key=always $key=never
        case path workdir
            for directory in (__fish_complete_directories $value)
                echo $key=$directory
            end
        case command envfile
            for file in (__fish_complete_path $value)
                echo $key=$file
            end
    end
end

# The names of the live table's services; what cannot be read offers nothing.
function __tendrel_services
    command tendrel list --names 2>/dev/null
end

complete -c tendrel -f
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a list -d 'Every service and its state'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a status -d "A service's state, its end and log"
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a log -d "A service's last lines of output"
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a start -d 'Start a service unless it runs'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a stop -d 'Stop a service and wait for its end'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a restart -d 'Stop a service and start it again'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a autostart -d 'Start every service marked Autostart'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a set -d 'Create or change a record'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a remove -d 'Remove a record'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a save -d 'Make the live table permanent'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a enable -d 'Mark a service Autostart and save'
complete -c tendrel -n "not __fish_seen_subcommand_from $commands" -a disable -d 'Clear its Autostart mark and save'

complete -c tendrel -s h -l help -d 'Show the help'
complete -c tendrel -l help-all -d 'Show the help and the window options'
complete -c tendrel -s v -l version -d 'Show the version'
complete -c tendrel -n '__fish_seen_subcommand_from list' -l json -d 'Print the list as JSON'
complete -c tendrel -n '__fish_seen_subcommand_from list' -l names -d 'The names alone, one a line'
complete -c tendrel -n '__fish_seen_subcommand_from log' -s n -l lines -x -d 'Show the last N lines'
complete -c tendrel -n '__fish_seen_subcommand_from log' -s f -l follow -d 'Go on showing the output'
complete -c tendrel -n '__fish_seen_subcommand_from stop' -l no-wait -d 'Send the break signals and return'

complete -c tendrel -n __tendrel_wants_name -a '(__tendrel_services)' -d Service
complete -c tendrel -n __tendrel_wants_setting -a '(__tendrel_settings)'
