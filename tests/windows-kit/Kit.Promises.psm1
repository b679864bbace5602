# The setups' promises (setups/promises.json) filled in for one app: one reading of their placeholders for the
# kit and for the script tests, which import this module too.

function Format-Promise {
    # A text of the promises with its placeholders ({name}, {path}, ...) replaced by the values of that name.
    param([string]$Template, [hashtable]$Values = @{})
    $filled = $Template
    foreach ($placeholder in [regex]::Matches($Template, '\{(\w+)\}')) {
        $key = $placeholder.Groups[1].Value
        if (-not $Values.ContainsKey($key)) {
            throw "No value for {$key} in '$Template'."
        }
        $filled = $filled.Replace($placeholder.Value, "$($Values[$key])")
    }
    $filled
}

Export-ModuleMember -Function Format-Promise
