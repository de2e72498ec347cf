// The updater is started by Merovan with its orders in environment variables.
int main()
{
    return 0;
}
